/*
 * Covers the system info helpers: parsing a kernel release into three numbers, joining the
 * NUL-separated arguments of /proc/self/cmdline into one quoted line, describing this test
 * process, and reading and writing environment variables. The process test compares CommandLine
 * against JoinCommandLine of the raw cmdline bytes, so both must quote alike.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

namespace kestoval {
namespace {

TEST(SystemInfoTest, KernelReleaseGivesThreeNumbers) {
  struct {
    const char* release;
    bool known;
    int major, minor, build;
  } const cases[] = {
      {"6.1.0-18-amd64", true, 6, 1, 0}, {"5.15", true, 5, 15, 0},
      {"4.19.289+", true, 4, 19, 289},   {"6", true, 6, 0, 0},
      {"6.x.1", true, 6, 0, 0},          {"", false, 0, 0, 0},
      {"v6.1", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::optional<KernelVersion> version = ParseKernelRelease(c.release);
    ASSERT_EQ(version.has_value(), c.known) << c.release;
    if (!version) continue;
    EXPECT_EQ(version->major, c.major) << c.release;
    EXPECT_EQ(version->minor, c.minor) << c.release;
    EXPECT_EQ(version->build, c.build) << c.release;
  }
}

TEST(SystemInfoTest, CommandLineQuotesArgumentsWithBlanks) {
  using namespace std::string_literals;
  struct {
    std::string cmdline;
    const char* line;
  } const cases[] = {
      {"/opt/g/patcher\0-a\0b\0"s, "/opt/g/patcher -a b"},
      {"/opt/my game/patcher\0\0x\ty\0"s, "\"/opt/my game/patcher\" \"\" \"x\ty\""},
      {"p\0"s, "p"},
      {""s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinCommandLine(c.cmdline), c.line) << c.line;
}

TEST(SystemInfoTest, DescribesThisProcess) {
  std::unique_ptr<SystemInfo> system = NewLinuxSystemInfo();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(system->CommandLine(), JoinCommandLine(raw));
  std::string exe = system->ExecutablePath();
  EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "platform_tests");
  EXPECT_FALSE(system->CurrentFolder().empty());
  std::string mac = system->MacAddress();
  // A machine without a usable interface gives an empty address; any other is six upper-case hex
  // pairs joined by colons.
  if (!mac.empty()) {
    EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}"))) << mac;
  }
  ASSERT_TRUE(system->Kernel().has_value());
}

TEST(SystemInfoTest, EnvironmentHoldsLongValuesWhole) {
  std::unique_ptr<SystemInfo> system = NewLinuxSystemInfo();
  // 300 characters must come back whole, not cut short.
  const std::string value(300, 'v');
  ASSERT_TRUE(system->SetEnvironment("KESTOVAL_TEST_LONG", value));
  EXPECT_EQ(system->Environment("KESTOVAL_TEST_LONG"), value);
  ASSERT_TRUE(system->SetEnvironment("KESTOVAL_TEST_LONG", ""));
  // A variable set to an empty value still exists, unlike a name never set, which gives nullopt.
  EXPECT_EQ(system->Environment("KESTOVAL_TEST_LONG"), "");
  EXPECT_EQ(system->Environment("KESTOVAL_TEST_UNSET_NAME"), std::nullopt);
  EXPECT_FALSE(system->SetEnvironment("", "x"));
  // Names that are empty or hold '=' are refused.
  EXPECT_FALSE(system->SetEnvironment("A=B", "x"));
}

}  // namespace
}  // namespace kestoval
