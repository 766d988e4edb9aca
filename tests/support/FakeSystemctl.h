#pragma once
// The fake systemctl of tests/fixtures: its state file in a temporary folder,
// set up and read back as JSON. Setting up points $FAKE_SYSTEMCTL_STATE at it.

#include <nlohmann/json.hpp>
#include <string>

namespace testing_support {

class FakeSystemctl {
 public:
  // stateFile: where the units are kept (it is created).
  explicit FakeSystemctl(std::string stateFile);

  // The fake program's path (STENDAR_FIXTURES_DIR comes with test_support).
#ifdef STENDAR_FIXTURES_DIR
  static std::string Program() { return STENDAR_FIXTURES_DIR "/systemctl/systemctl"; }
#endif

  // Adds or replaces a unit ("name.service") with its ActiveState and
  // UnitFileState; extra keys (Mode, Description, ExecStart, User, ...) merge in.
  void AddUnit(const std::string& unit, const std::string& activeState,
               const std::string& unitFileState = "enabled", const nlohmann::json& extra = {});
  // Every command fails with this message (no systemd).
  void SetBroken(const std::string& message);
  nlohmann::json State() const;
  void Save(const nlohmann::json& state) const;
  // The argument lists of every call so far.
  nlohmann::json Calls() const { return State().value("calls", nlohmann::json::array()); }

 private:
  std::string file_;
};

}  // namespace testing_support
