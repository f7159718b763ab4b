// A session on a private Xvfb with the observer window focused: what the
// input tests inject, the observer reports as a separate client saw it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/session.h"
#include "observer/observer_client.h"
#include "xvfb_fixture.h"

namespace kestrow::testing {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PrivateXvfb>();
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    server_->exportDisplay();
    observer_ = std::make_unique<ObserverClient>(server_->displayName(), "1000x800+0+0");
    ASSERT_TRUE(observer_->ready()) << "observer did not come up";
    auto session = Session::create(SessionOptions{});
    ASSERT_TRUE(session.ok()) << session.error().message;
    session_ = std::move(session).value();
  }

  // A round trip on the session's own connection (XQueryPointer): once it is
  // back, the server has handled every request sent before it, so the events
  // they caused are on their way to the observer, which then reads them all.
  std::vector<std::string> received() {
    auto position = session_->mouse().position();
    EXPECT_TRUE(position.ok());
    return observer_->sync();
  }

  std::vector<std::string> typed() { return ObserverClient::typedCharacters(received()); }

  std::string run(const std::string& command) {
    std::string full = "DISPLAY=" + server_->displayName() + " " + command + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(full.c_str(), "r")) {
      char buffer[512];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      pclose(pipe);
    }
    return output;
  }

  std::unique_ptr<PrivateXvfb> server_;
  std::unique_ptr<ObserverClient> observer_;
  std::unique_ptr<Session> session_;
};

// "U+0041" for each code point of a UTF-8 text.
inline std::vector<std::string> codePointNames(const std::vector<std::uint32_t>& codePoints) {
  std::vector<std::string> names;
  for (std::uint32_t c : codePoints) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", c);
    names.push_back(text);
  }
  return names;
}

}  // namespace kestrow::testing
