/*
 * Keeps the fake systemctl's state as a single JSON file. Every change reads the whole file with
 * State, edits it and writes it back with Save, so two changes made at once could lose one of
 * them. The constructor exports the file's path in FAKE_SYSTEMCTL_STATE and starts the file with
 * an empty units object.
 */
#include "tests/support/FakeSystemctl.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace testing_support {

FakeSystemctl::FakeSystemctl(std::string stateFile) : file_(std::move(stateFile)) {
  ::setenv("FAKE_SYSTEMCTL_STATE", file_.c_str(), 1);
  Save(nlohmann::json{{"units", nlohmann::json::object()}});
}


nlohmann::json FakeSystemctl::State() const {
  std::ifstream in(file_);
  std::stringstream text;
  text << in.rdbuf();
  // Throws when the file is missing, empty or not valid JSON.
  return nlohmann::json::parse(text.str());
}

void FakeSystemctl::Save(const nlohmann::json& state) const {
  std::ofstream out(file_, std::ios::trunc);
  out << state.dump();
}

void FakeSystemctl::AddUnit(const std::string& unit, const std::string& activeState,
                            const std::string& unitFileState, const nlohmann::json& extra) {
  nlohmann::json state = State();
  // SubState is derived from ActiveState, and any state not listed gets "dead".
  static const std::map<std::string, std::string> sub = {
      {"active", "running"}, {"inactive", "dead"},         {"failed", "failed"},
      {"activating", "start"}, {"deactivating", "stop"}};
  nlohmann::json u = {{"ActiveState", activeState},
                      {"SubState", sub.count(activeState) ? sub.at(activeState) : "dead"},
                      {"UnitFileState", unitFileState},
                      {"Description", unit}};
  // Keys in extra override the ones set above, Description included.
  if (extra.is_object()) u.update(extra);
  state["units"][unit] = u;
  Save(state);
}

void FakeSystemctl::SetBroken(const std::string& message) {
  nlohmann::json state = State();
  state["Broken"] = message;
  Save(state);
}

}  // namespace testing_support
