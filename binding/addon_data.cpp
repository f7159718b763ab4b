#include "binding/addon_data.h"

namespace kestrow_ts {

AddonData& addonData(Napi::Env env) {
  AddonData* data = env.GetInstanceData<AddonData>();
  if (data == nullptr) {
    data = new AddonData();
    env.SetInstanceData(data);  // deleted when the environment goes away
  }
  return *data;
}

}  // namespace kestrow_ts
