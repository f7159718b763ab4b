#include "wayland/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace kestrow::wayland {
namespace {

constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kGetTree = 4;
constexpr char kMagic[] = "i3-ipc";
constexpr std::size_t kHeader = 6 + 4 + 4;

// Just enough JSON for sway's tree: objects, arrays, strings, numbers,
// true, false, null.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  const Json* field(const char* name) const {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
  }
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}
  bool parse(Json& out) {
    if (!value(out, 0)) return false;
    skip();
    return i_ == s_.size();
  }

 private:
  void skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  static void utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  bool hex4(std::uint32_t& c) {
    if (i_ + 4 > s_.size()) return false;
    c = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      c <<= 4;
      if (h >= '0' && h <= '9') c |= static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') c |= static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') c |= static_cast<std::uint32_t>(h - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool string(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      c = s_[i_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xd800 && code < 0xdc00 && literal("\\u")) {
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          }
          utf8(out, code);
          break;
        }
        default: out += c;
      }
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool value(Json& out, int depth) {
    if (depth > 64) return false;
    skip();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      out.kind = Json::Kind::Object;
      ++i_;
      skip();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        skip();
        std::string name;
        if (!string(name)) return false;
        skip();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        Json item;
        if (!value(item, depth + 1)) return false;
        out.fields[name] = std::move(item);
        skip();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        return i_ < s_.size() && s_[i_++] == '}';
      }
    }
    if (c == '[') {
      out.kind = Json::Kind::Array;
      ++i_;
      skip();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        Json item;
        if (!value(item, depth + 1)) return false;
        out.items.push_back(std::move(item));
        skip();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        return i_ < s_.size() && s_[i_++] == ']';
      }
    }
    if (c == '"') {
      out.kind = Json::Kind::String;
      return string(out.text);
    }
    if (literal("true")) return out.kind = Json::Kind::Bool, out.number = 1, true;
    if (literal("false")) return out.kind = Json::Kind::Bool, true;
    if (literal("null")) return true;
    const char* begin = s_.data() + i_;
    char* end = nullptr;
    const std::string copy(begin, std::min<std::size_t>(s_.size() - i_, 64));
    out.number = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str()) return false;
    out.kind = Json::Kind::Number;
    i_ += static_cast<std::size_t>(end - copy.c_str());
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::string textOf(const Json* j) { return j != nullptr && j->kind == Json::Kind::String ? j->text : std::string(); }
double numberOf(const Json* j) { return j != nullptr && j->kind == Json::Kind::Number ? j->number : 0; }

void collect(const Json& node, std::vector<SwayWindow>& out) {
  const std::string type = textOf(node.field("type"));
  const Json* pid = node.field("pid");
  if ((type == "con" || type == "floating_con") && pid != nullptr && pid->kind == Json::Kind::Number) {
    SwayWindow w;
    w.title = textOf(node.field("name"));
    w.appId = textOf(node.field("app_id"));
    if (w.appId.empty()) {
      if (const Json* props = node.field("window_properties")) w.appId = textOf(props->field("class"));
    }
    w.processId = static_cast<std::int32_t>(pid->number);
    w.containerId = static_cast<std::int64_t>(numberOf(node.field("id")));
    w.floating = type == "floating_con";
    if (const Json* rect = node.field("rect")) {
      w.frame = {{numberOf(rect->field("x")), numberOf(rect->field("y"))},
                 {numberOf(rect->field("width")), numberOf(rect->field("height"))}};
    }
    out.push_back(std::move(w));
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (const Json* list = node.field(children)) {
      for (const Json& child : list->items) collect(child, out);
    }
  }
}

bool readAll(int fd, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
    const ssize_t n = read(fd, data + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::vector<SwayWindow>> parseSwayTree(std::string_view json) {
  Json tree;
  if (!Parser(json).parse(tree) || tree.kind != Json::Kind::Object) return std::nullopt;
  std::vector<SwayWindow> windows;
  collect(tree, windows);
  return windows;
}

namespace {

// One request on a connection of its own; the reply's payload, or nothing
// without SWAYSOCK or when sway does not answer within a second.
std::optional<std::string> swayRequest(std::uint32_t type, std::string_view payload) {
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || *path == '\0' || std::strlen(path) >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    close(*f);
    delete f;
  });
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  std::string message(kHeader, '\0');
  std::memcpy(message.data(), kMagic, 6);
  const std::uint32_t request[2] = {static_cast<std::uint32_t>(payload.size()), type};  // native byte order
  std::memcpy(message.data() + 6, request, sizeof request);
  message.append(payload);
  if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) {
    return std::nullopt;
  }
  char header[kHeader];
  if (!readAll(fd, header, sizeof header) || std::memcmp(header, kMagic, 6) != 0) return std::nullopt;
  std::uint32_t reply[2];
  std::memcpy(reply, header + 6, sizeof reply);
  if (reply[1] != type || reply[0] > (64u << 20)) return std::nullopt;
  std::string json(reply[0], '\0');
  if (!readAll(fd, json.data(), json.size())) return std::nullopt;
  return json;
}

}  // namespace

std::optional<std::vector<SwayWindow>> swayWindows() {
  const auto json = swayRequest(kGetTree, {});
  if (!json) return std::nullopt;
  return parseSwayTree(*json);
}

std::optional<std::string> swayCommand(std::string_view command) {
  const auto json = swayRequest(kRunCommand, command);
  if (!json) return std::nullopt;
  Json reply;
  if (!Parser(*json).parse(reply) || reply.kind != Json::Kind::Array) return std::string("sway gave no answer");
  for (const Json& outcome : reply.items) {
    const Json* success = outcome.field("success");
    if (success == nullptr || success->kind != Json::Kind::Bool || success->number != 1) {
      const std::string error = textOf(outcome.field("error"));
      return error.empty() ? std::string("sway refused the command") : error;
    }
  }
  return std::string();
}

}  // namespace kestrow::wayland
