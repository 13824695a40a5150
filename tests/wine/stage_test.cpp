// The whole sequence: setup.exe on a medium, markers in the Program Files
// folders, recording stand-ins for msiexec and for the driver's installer.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "prerequisites/license_manager.h"
#include "test_support.h"

namespace {

#define NERIM_QUOTE(x) #x
#define NERIM_STRING(x) NERIM_QUOTE(x)
// The version the build gives setup.exe names the folder it probes.
const std::string kVersion = NERIM_STRING(NERIM_VERSION_TEXT);
const std::string kMarkerTail = "\\Brenk\\Installers\\Nerim\\" + kVersion + "\\";
const char kDriver[] = "SentinelSystemDriverInstaller7.5.8.exe";

std::string ProgramFiles(int root) {
  return root == 1 ? "C:\\Program Files (x86)" : "C:\\Program Files";
}

void RemoveMarkers() {
  for (int root : {1, 2}) RemoveTree(ProgramFiles(root) + "\\Brenk");
}

struct Marker {
  int root;  // 1: Program Files (x86), 2: Program Files
  const char* choice;
  bool asFolder;
};

void PlaceMarker(const Marker& marker) {
  std::string folder = ProgramFiles(marker.root);
  const std::vector<std::string> parts = {"\\Brenk", "\\Installers", "\\Nerim", "\\" + kVersion};
  for (const std::string& part : parts) {
    folder += part;
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  std::string path = folder + "\\" + marker.choice;
  if (marker.asFolder) {
    CreateDirectoryA(path.c_str(), nullptr);
  } else {
    WriteTextFile(path, "");
  }
}

// What a run is expected to start, by a short label.
std::string ExpectedCommandLine(const std::string& label, const std::string& medium) {
  if (label == "main") return "msiexec.exe /package \"" + medium + "\\NerimInstaller.msi_\"";
  if (label == "script") return "msiexec.exe /i \"" + medium + "\\ISScript10.Msi\" /passive";
  if (label == "licence") {
    return "msiexec.exe /i \"" + medium + "\\SentinelRMSLicenseManager9.7.0.msi\" /passive";
  }
  return "\"" + medium + "\\" + kDriver + "\"";
}

struct Case {
  const char* what;
  std::vector<Marker> markers;
  long long mainExit;
  bool scriptingEngine;
  std::vector<std::string> expected;
};

void RunCase(const Case& c) {
  RemoveMarkers();
  for (const Marker& marker : c.markers) PlaceMarker(marker);
  // A short sleep in every stand-in, so runs that were not waited for overlap.
  Medium medium = PrepareMedium("stage", c.mainExit, 150);
  WriteTextFile(medium.folder + "\\SentinelRMSLicenseManager9.7.0.msi", "stand-in");
  if (c.scriptingEngine) WriteTextFile(medium.folder + "\\ISScript10.Msi", "stand-in");
  ASSERT_TRUE(CopyBuiltProgram("recorder.exe", medium.folder + "\\" + kDriver));

  EXPECT_EQ(0, RunDirectly(medium.setupExe, "setup.exe")) << c.what;
  std::vector<Recorded> records = ReadRecords(medium.log);
  ASSERT_EQ(c.expected.size(), records.size()) << c.what;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(ExpectedCommandLine(c.expected[i], medium.folder), records[i].commandLine) << c.what;
    EXPECT_FALSE(records[i].overlapped) << c.what << ": run " << i << " started too early";
  }
  // The markers belong to the product; setup only reads them.
  for (const Marker& marker : c.markers) {
    EXPECT_NE(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesA((ProgramFiles(marker.root) + kMarkerTail + marker.choice).c_str()));
  }
}

// Puts the prefix back however a test ended: its msiexec, and no markers.
class PrerequisiteStage : public MsiexecRestoringTest {
 protected:
  void TearDown() override {
    MsiexecRestoringTest::TearDown();
    RemoveMarkers();
  }
};

TEST_F(PrerequisiteStage, RunsTheChosenInstallersAfterASuccessfulMainPackage) {
  const Marker ls1{1, "optLS", false}, dd1{1, "optDD", false};
  const Marker ls2{2, "optLS", false}, dd2{2, "optDD", false}, lsFolder{2, "optLS", true};
  const std::vector<Case> cases = {
      {"no marker", {}, 0, true, {"main"}},
      {"licence manager chosen", {ls1}, 0, true, {"main", "script", "licence"}},
      {"licence manager, no scripting engine", {ls1}, 0, false, {"main", "licence"}},
      {"driver chosen, marker under the second root", {dd2}, 0, true, {"main", "driver"}},
      {"both chosen", {ls1, dd1}, 0, true, {"main", "script", "licence", "driver"}},
      {"both chosen under the second root", {ls2, dd2}, 0, true,
       {"main", "script", "licence", "driver"}},
      {"marker that is a folder", {lsFolder}, 0, true, {"main", "script", "licence"}},
      {"main package failed", {ls1, dd1}, 1603, true, {"main"}},
      {"main package cancelled", {ls1, dd1}, 1602, true, {"main"}},
      {"main package asks for a restart", {ls1, dd1}, 3010, true, {"main"}},
      {"main package exit code 0xFFFFFFFF, read as -1", {ls1, dd1}, 0xFFFFFFFFLL, true, {"main"}},
  };
  ReplaceMsiexec(true);
  for (const Case& c : cases) RunCase(c);
}

// The medium's folder may be writable by others, and setup.exe runs
// elevated: with the system's msiexec missing, an msiexec.exe planted on the
// medium, which is also the current directory, must never run, and neither
// must any prerequisite installer, though both are chosen.
TEST_F(PrerequisiteStage, NothingRunsWhenTheSystemMsiexecIsMissing) {
  PlaceMarker({1, "optLS", false});
  PlaceMarker({1, "optDD", false});
  ReplaceMsiexec(false);
  Medium medium = PrepareMedium("stage-no-msiexec", 0);
  ASSERT_TRUE(CopyBuiltProgram("recorder.exe", medium.folder + "\\" + kDriver));
  ASSERT_TRUE(CopyBuiltProgram("recorder.exe", medium.folder + "\\msiexec.exe"));
  EXPECT_EQ(0, RunDirectly(medium.setupExe, "setup.exe", medium.folder));
  EXPECT_TRUE(ReadRecords(medium.log).empty());
}

// The first licence-manager package the folder's listing gives.
std::string FirstListed(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "\\SentinelRMSLicenseManager*.msi").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return std::string();
  FindClose(find);
  return entry.cFileName;
}

// InstallLicenseManager called directly, with the recorder as msiexec.
struct LicenceCase {
  const char* what;
  std::vector<std::string> files;
  bool found;
  size_t runs;
};

TEST(InstallLicenseManager, ListsThePackagesAndRunsOnlyTheFirst) {
  const std::vector<LicenceCase> cases = {
      {"no package, scripting engine present", {"ISScript10.Msi"}, false, 0},
      {"two packages", {"SentinelRMSLicenseManager1.0.msi", "SentinelRMSLicenseManager2.0.msi"},
       true, 1},
      {"extension in capitals is listed", {"SentinelRMSLicenseManager3.0.MSI"}, true, 1},
      {"name in other letter case is listed", {"sentinelrmslicensemanager4.0.msi"}, true, 1},
  };
  for (const LicenceCase& c : cases) {
    std::string folder = FreshFolder("licence");
    std::string log = FreshFolder("licence log") + "\\log.txt";
    std::string msiexec = FreshFolder("licence msiexec") + "\\msiexec.exe";
    ASSERT_TRUE(CopyBuiltProgram("recorder.exe", msiexec));
    SetRecorderBehaviour(log, 0);
    for (const std::string& name : c.files) WriteTextFile(folder + "\\" + name, "");
    EXPECT_EQ(c.found, InstallLicenseManager(folder, msiexec, false)) << c.what;
    std::vector<Recorded> records = ReadRecords(log);
    ASSERT_EQ(c.runs, records.size()) << c.what;
    if (c.runs == 1) {
      EXPECT_EQ("msiexec.exe /i \"" + folder + "\\" + FirstListed(folder) + "\"",
                records[0].commandLine)
          << c.what;
    }
  }
}

// setup_seamed.exe, the program with every platform call through the fault
// seam (tests/seam/), walked call by call: each call of a typical run is
// failed in turn, and each time the program must end with exit code 0,
// close every handle and key it opened, and start exactly the children that
// failure calls for.
using Labels = std::vector<std::string>;

struct SeamRun {
  Labels calls;  // "Name#N" in the order made
  Labels lines;  // the report's lines for them, with the arguments it records
  std::string open;  // "open N"
  Labels children;
  long long exitCode;
};

std::string Label(const std::string& commandLine, const std::string& medium) {
  for (const char* label : {"main", "script", "licence", "driver"}) {
    if (ExpectedCommandLine(label, medium) == commandLine) return label;
  }
  return commandLine;
}

// With childSleepMs, a child that was not waited for writes its line
// later: up to ten seconds are given for AWAITED lines to be there. Each run
// has a log of its own: a child of the run before that still holds its log
// open would make that log's deletion pending, and this run's lines lost.
SeamRun RunSeamed(const Medium& medium, const std::string& fault, int childSleepMs = 0,
                  size_t awaited = 0) {
  std::string report = medium.folder + "\\..\\seam.txt";
  DeleteFileA(report.c_str());
  static int runs = 0;
  const std::string log = medium.log + "." + std::to_string(++runs);
  SetEnvironmentVariableA("RECORD_LOG", log.c_str());
  SetEnvironmentVariableA("NERIM_SEAM", fault.c_str());
  SetEnvironmentVariableA("NERIM_SEAM_REPORT", report.c_str());
  SetEnvironmentVariableA("RECORD_SLEEP_MS", std::to_string(childSleepMs).c_str());
  SeamRun run{{}, {}, "", {}, RunDirectly(medium.setupExe, "setup.exe")};
  for (int waited = 0; childSleepMs > 0 && waited < 100; ++waited) {
    if (ReadRecords(log).size() >= awaited) break;
    Sleep(100);
  }
  std::istringstream lines(ReadTextFile(report));
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 5, "open ") == 0) {
      run.open = line;
    } else {
      run.calls.push_back(line.substr(0, line.find(' ')));
      run.lines.push_back(line);
    }
  }
  for (const Recorded& record : ReadRecords(log)) {
    run.children.push_back(Label(record.commandLine, medium.folder));
  }
  SetEnvironmentVariableA("NERIM_SEAM", nullptr);
  SetEnvironmentVariableA("RECORD_LOG", medium.log.c_str());
  return run;
}

Labels Without(Labels labels, const Labels& gone) {
  for (const std::string& label : gone) {
    labels.erase(std::remove(labels.begin(), labels.end(), label), labels.end());
  }
  return labels;
}

// Whether CALL ("CloseHandle#3") is one of NAME ("CloseHandle").
bool IsCallOf(const std::string& call, const std::string& name) {
  return call.compare(0, name.size() + 1, name + "#") == 0;
}

size_t Count(const Labels& calls, size_t end, const std::string& name) {
  return std::count_if(calls.begin(), calls.begin() + end,
                       [&](const std::string& call) { return IsCallOf(call, name); });
}

// What failing the call at INDEX of the typical run BASE starts, by the
// rules every operation follows: a failed query is "absent", "not found" or
// "not installed", a start that fails gives -1, and only the main package's
// exit code 0 lets the prerequisites run.
Labels ExpectedAfterFailing(const Labels& base, size_t index, const Labels& children,
                            bool licenceInstalled) {
  const std::string call = base[index];
  const std::string name = call.substr(0, call.find('#'));
  const size_t run = Count(base, index, "CloseHandle") / 2;  // each run closes two handles
  if (call == "GetSystemDirectoryA#1" || call == "GetModuleFileNameA#1") return {};
  if (name == "MultiByteToWideChar" || name == "GetFileAttributesExW" || name == "CreateProcessA") {
    return run == 0 ? Labels{} : Without(children, {children[run]});
  }
  if (name == "WaitForSingleObject" || name == "GetExitCodeProcess") {
    return run == 0 ? Labels{"main"} : children;
  }
  if (call == "GetSystemDirectoryA#2") return Without(children, {"script", "licence"});
  if (call == "GetSystemDirectoryA#3") return Without(children, {"driver"});
  if (name == "_stat64") {
    // A marker's path is probed twice (the version as written and with its
    // spaces turned to dots, the same text here): the second test makes a
    // failed first one good. The driver installer's is tested once.
    bool probing = IsCallOf(base[index - 1], "_stat64") ||
                   IsCallOf(base[index - 1], "GetSystemDirectoryA");
    return probing ? children : Without(children, {"driver"});
  }
  if (call == "FindFirstFileA#1") return Without(children, {"script", "licence"});
  if (call == "FindFirstFileA#2") return Without(children, {"script"});
  bool decidesTheMatch = call == "RegOpenKeyExA#1" || call == "RegEnumKeyExA#1" ||
                         call == "RegOpenKeyExA#2" || call == "RegQueryValueExA#1";
  if (licenceInstalled && decidesTheMatch) return {"main", "script", "licence", "driver"};
  return children;  // the DLL search's calls, FindNextFileA, the scan's later calls
}

struct SeamScenario {
  const char* what;
  const char* installedProgram;  // the first uninstall subkey's DisplayName
  Labels children;            // of the typical run
};

// Both choices made, the recorder as msiexec; each medium holds
// setup_seamed.exe and every package, and the uninstall key's first subkey
// names the program given.
class FaultSeam : public PrerequisiteStage {
 protected:
  void SetUp() override {
    ReplaceMsiexec(true);
    PlaceMarker({1, "optLS", false});
    PlaceMarker({1, "optDD", false});
  }
  void TearDown() override {
    PrerequisiteStage::TearDown();
    RemoveUninstallEntry(KEY_WOW64_32KEY, "!NerimSeam");
  }
  Medium SeamedMedium(const std::string& name, const std::string& installedProgram) {
    AddUninstallEntry(KEY_WOW64_32KEY, "!NerimSeam", REG_SZ,
                      installedProgram + std::string(1, '\0'));
    Medium medium = PrepareMedium(name, 0);
    EXPECT_TRUE(CopyBuiltProgram("setup_seamed.exe", medium.setupExe));
    WriteTextFile(medium.folder + "\\SentinelRMSLicenseManager9.7.0.msi", "stand-in");
    WriteTextFile(medium.folder + "\\ISScript10.Msi", "stand-in");
    EXPECT_TRUE(CopyBuiltProgram("recorder.exe", medium.folder + "\\" + kDriver));
    return medium;
  }
};

TEST_F(FaultSeam, EveryCallOfATypicalRunFailedInTurn) {
  const std::vector<SeamScenario> scenarios = {
      {"licence manager installed", "Sentinel RMS License Manager 9.7.0", {"main", "driver"}},
      {"licence manager not installed", "Other Program 9.7.0",
       {"main", "script", "licence", "driver"}},
  };
  for (const SeamScenario& scenario : scenarios) {
    Medium medium = SeamedMedium("seam", scenario.installedProgram);

    const SeamRun base = RunSeamed(medium, "");
    ASSERT_EQ(scenario.children, base.children) << scenario.what;
    EXPECT_EQ("open 0", base.open) << scenario.what;
    for (size_t i = 0; i < base.calls.size(); ++i) {
      const std::string& call = base.calls[i];
      if (call.find("Close") != std::string::npos) continue;  // closing is never failed
      bool waits = IsCallOf(call, "WaitForSingleObject");
      std::string what = std::string(scenario.what) + ", " + call + " failing";
      Labels expected = ExpectedAfterFailing(base.calls, i, scenario.children,
                                             scenario.children.size() == 2);
      if (waits) std::sort(expected.begin(), expected.end());
      SeamRun run;
      // Lost lines were seen under wine's heap check until each run had a
      // log of its own (see RunSeamed); should one still be lost, a run whose
      // children differ is run once more, and said.
      for (int attempt = 0; attempt < 2; ++attempt) {
        // The main package still runs when its exit code is read: STILL_ACTIVE.
        run = RunSeamed(medium, call, waits ? 800 : 0, expected.size());
        // A child not waited for may end after the next one.
        if (waits) std::sort(run.children.begin(), run.children.end());
        if (run.children == expected) break;
        if (attempt == 0) {
          std::string seen;
          for (const std::string& child : run.children) seen += " " + child;
          std::printf("note: %s: children%s, run again\n", what.c_str(), seen.c_str());
        }
      }
      EXPECT_EQ(0, run.exitCode) << what;
      EXPECT_EQ("open 0", run.open) << what;
      EXPECT_EQ(expected, run.children) << what;
    }
  }
}

// Odd answers rather than failures, and the DLL search's fallback: without
// SetDefaultDllDirectories the program's folder still leaves the search.
TEST_F(FaultSeam, OddAnswersAndTheDllSearchFallback) {
  struct OddCase {
    const char* fault;
    Labels children;
    bool fallback;  // SetDllDirectoryA("") called instead
  };
  const std::vector<OddCase> cases = {
      {"GetSystemDirectoryA#1=toolong", {}, false},
      {"GetSystemDirectoryA#3=toolong", {"main"}, false},
      {"GetModuleFileNameA#1=truncated", {"main", "driver"}, false},
      {"RegEnumKeyExA#1=moredata", {"main", "script", "licence", "driver"}, false},
      {"RegQueryValueExA#1=moredata", {"main", "script", "licence", "driver"}, false},
      {"GetModuleHandleA#1", {"main", "driver"}, true},
      {"GetProcAddress#1", {"main", "driver"}, true},
      {"SetDefaultDllDirectories#1", {"main", "driver"}, true},
      {"", {"main", "driver"}, false},
  };
  Medium medium = SeamedMedium("seam-odd", "Sentinel RMS License Manager 9.7.0");
  for (const OddCase& c : cases) {
    SeamRun run = RunSeamed(medium, c.fault);
    EXPECT_EQ(0, run.exitCode) << c.fault;
    EXPECT_EQ("open 0", run.open) << c.fault;
    EXPECT_EQ(c.children, run.children) << c.fault;
    // NULL would restore the default search, the current directory in it.
    bool fellBack = std::find(run.lines.begin(), run.lines.end(), "SetDllDirectoryA#1 path=\"\"") !=
                    run.lines.end();
    EXPECT_EQ(c.fallback, fellBack) << c.fault;
    EXPECT_EQ(0, std::count(run.calls.begin(), run.calls.end(), "SetDllDirectoryA#2")) << c.fault;
    for (const std::string& line : run.lines) {
      if (line.rfind("SetDefaultDllDirectories#", 0) == 0) {
        EXPECT_EQ(0u, line.find("SetDefaultDllDirectories#1 flags=0x800")) << c.fault;
      }
    }
  }
}

}  // namespace
