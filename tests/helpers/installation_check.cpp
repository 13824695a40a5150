// Does what an administrator does with a medium, and checks the outcome
// through Windows' own interfaces, one line per check:
//
//   installation_check.exe [--deadline SECONDS] typical MEDIUM_FOLDER
//     starts MEDIUM_FOLDER\setup.exe and waits; the main product, the
//     scripting engine (where the medium has one) and the licence manager
//     must then be registered with Windows Installer and listed in the 32-bit
//     uninstall view, both markers must be in their folder and the driver's
//     stand-in must have recorded one run. Then setup.exe starts again and
//     must hand nothing but the main package to msiexec.
//   installation_check.exe [--deadline SECONDS] failing MEDIUM_FOLDER
//     a medium whose main package fails: nothing after it may be installed
//     or run, and the markers stay as they were.
//   installation_check.exe elevated
//     whether it runs with an administrator's full rights (it asks for none
//     itself, so this is the shell's).
//   installation_check.exe trust FILE...
//     Windows' own judgement of each file's signature (WinVerifyTrust, the
//     one SmartScreen, Smart App Control and the file's Properties build on),
//     without a user interface or a revocation check: one line a file, with
//     the result's code in hex and its name, and the signer's name.
//
// Nobody sits at a CI machine, and Windows Installer asks in boxes: while a
// run goes on, every top-level window of a process in the run is reported
// (process, caption, text) and every box is answered (its default button,
// else OK, else Close; No to a restart question). In the failing case boxes
// are expected and only reported; in the typical case a box fails the check.
// A run still going after its deadline (300 s unless told) is ended, and the
// check names what was still running and the last window seen.
//
// Product codes are read from the packages themselves. The msiexec runs are
// counted as the processes that setup.exe itself starts, seen through a job
// object: on Windows the installation runs in the Windows Installer service,
// and each msiexec.exe that setup.exe starts is one package handed over.
// Its output is unbuffered, so that a checker killed by its step's time limit
// still leaves every line it got to.
// Exit code 0 when every check passed, 1 when one failed, 2 on bad usage.
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>
#include <winternl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Medium {
  std::string folder;
  std::string mainPackage, scriptingEngine, licenceManager;  // empty where absent
};

struct Run {
  bool started = false;
  DWORD startError = 0;  // why it could not start, where it could not
  DWORD exitCode = 0;
  int msiexecRuns = 0;  // msiexec.exe processes that setup.exe started
  int unseen = 0;       // processes in the run that ended before they could be opened
  std::vector<std::string> boxes;  // one line each, as reported
  std::string lastSeen;            // the last window reported, box or not
  std::string stillRunning;        // at the deadline, where it was reached
};

struct Report {
  int failures = 0;
};

void Check(Report& report, const std::string& what, bool passed, const std::string& detail = "") {
  std::printf("%s: %s%s\n", passed ? "ok" : "FAILED", what.c_str(),
              detail.empty() ? "" : (" (" + detail + ")").c_str());
  if (!passed) ++report.failures;
}

std::string FirstMatch(const std::string& folder, const char* pattern) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::string();
  FindClose(search);
  return folder + "\\" + found.cFileName;
}

std::string ProductCode(const std::string& package) {
  MSIHANDLE database = 0, view = 0, record = 0;
  std::string code;
  if (MsiOpenDatabaseA(package.c_str(), MSIDBOPEN_READONLY, &database) == ERROR_SUCCESS &&
      MsiDatabaseOpenViewA(database,
                           "SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'",
                           &view) == ERROR_SUCCESS &&
      MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
    char value[64];
    DWORD length = sizeof value;
    if (MsiRecordGetStringA(record, 1, value, &length) == ERROR_SUCCESS) code = value;
  }
  for (MSIHANDLE handle : {record, view, database}) {
    if (handle) MsiCloseHandle(handle);
  }
  return code;
}

bool Registered(const std::string& code) {
  return !code.empty() && MsiQueryProductStateA(code.c_str()) == INSTALLSTATE_DEFAULT;
}

bool ListedIn32BitView(const std::string& code) {
  std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code;
  HKEY entry;
  if (code.empty() || RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0,
                                    KEY_READ | KEY_WOW64_32KEY, &entry) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(entry);
  return true;
}

std::string KnownFolder(int csidl) {
  char path[MAX_PATH];
  return SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK ? path : "";
}

// The version text setup.exe names the markers' folder after.
std::string ProductVersion(const std::string& program) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(program.c_str(), &ignored);
  std::vector<char> data(size);
  char* text = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoA(program.c_str(), 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\StringFileInfo\\040904E4\\ProductVersion",
                      reinterpret_cast<void**>(&text), &length) || length == 0) {
    return std::string();
  }
  return std::string(text, length - 1);
}

std::string MarkerFolder(const Medium& medium) {
  return KnownFolder(CSIDL_PROGRAM_FILESX86) + "\\Brenk\\Installers\\Nerim\\" +
         ProductVersion(medium.folder + "\\setup.exe");
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int DriverRuns() {
  std::string receipt = KnownFolder(CSIDL_COMMON_APPDATA) + "\\" + DRIVER_RECEIPT;
  FILE* file = std::fopen(receipt.c_str(), "rb");
  if (!file) return 0;
  int lines = 0;
  for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n';
  std::fclose(file);
  return lines;
}

std::string ErrorText(DWORD error) {
  char text[512] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = 0;
  return "error " + std::to_string(error) + (length ? ": " + std::string(text) : "");
}

// The process that started PROCESS, known as long as a handle to it is open,
// even after it has ended.
ULONG_PTR ParentOf(HANDLE process) {
  PROCESS_BASIC_INFORMATION information = {};
  ULONG length = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &information,
                                sizeof information, &length) != 0) {
    return 0;
  }
  return information.InheritedFromUniqueProcessId;
}

std::string ImageName(HANDLE process) {
  char path[MAX_PATH];
  DWORD length = sizeof path;
  if (!QueryFullProcessImageNameA(process, 0, path, &length)) return "?";
  const char* name = std::strrchr(path, '\\');
  return name ? name + 1 : path;
}

bool IsMsiexec(HANDLE process) { return lstrcmpiA(ImageName(process).c_str(), "msiexec.exe") == 0; }

// The processes in the job now, by image name and process id.
std::vector<std::pair<DWORD, std::string>> ProcessesIn(HANDLE job) {
  std::vector<std::pair<DWORD, std::string>> processes;
  std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 256 * sizeof(ULONG_PTR));
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
  list->NumberOfAssignedProcesses = 256;
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                 static_cast<DWORD>(buffer.size()), nullptr)) {
    return processes;
  }
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
    DWORD pid = static_cast<DWORD>(list->ProcessIdList[i]);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    processes.emplace_back(pid, process ? ImageName(process) : "?");
    if (process) CloseHandle(process);
  }
  return processes;
}

std::string ClassOf(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string TextOf(HWND window) {
  char text[1024] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// What a window shows, and the buttons it offers, read from its controls.
struct Window {
  std::string caption, text;
  std::vector<std::pair<int, HWND>> buttons;  // control id, control
  bool progress = false;                      // a progress bar: a window that asks nothing
};

BOOL CALLBACK ReadControl(HWND control, LPARAM into) {
  Window& window = *reinterpret_cast<Window*>(into);
  std::string kind = ClassOf(control), text = TextOf(control);
  if (lstrcmpiA(kind.c_str(), "Button") == 0) {
    window.buttons.emplace_back(GetDlgCtrlID(control), control);
  } else if (lstrcmpiA(kind.c_str(), "msctls_progress32") == 0) {
    window.progress = true;
  } else if (!text.empty() && IsWindowVisible(control)) {
    window.text += (window.text.empty() ? "" : " ") + text;
  }
  return TRUE;
}

Window Read(HWND top) {
  Window window;
  window.caption = TextOf(top);
  EnumChildWindows(top, ReadControl, reinterpret_cast<LPARAM>(&window));
  for (char& c : window.text) c = (c == '\r' || c == '\n') ? ' ' : c;
  return window;
}

bool Offers(const Window& window, int id) {
  for (const auto& button : window.buttons) {
    if (button.first == id) return true;
  }
  return false;
}

// The answer an administrator who wants the installation to go on without
// a restart would give.
int AnswerTo(HWND top, const Window& window) {
  std::string text = window.text;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (Offers(window, IDNO) && text.find("restart") != std::string::npos) return IDNO;
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutA(top, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer) &&
      HIWORD(answer) == DC_HASDEFID && Offers(window, LOWORD(answer))) {
    return LOWORD(answer);
  }
  return Offers(window, IDOK) ? IDOK : IDCANCEL;
}

void Answer(HWND top, const Window& window, int id) {
  for (const auto& button : window.buttons) {
    if (button.first == id) {
      PostMessageA(top, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button.second));
      return;
    }
  }
  PostMessageA(top, WM_CLOSE, 0, 0);
}

struct WindowScan {
  std::vector<std::pair<DWORD, std::string>> processes;  // the job's, by id
  std::vector<HWND>* reported;
  Run* run;
};

std::string ButtonName(int id) {
  static const char* const names[] = {"Close", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
  return id >= 0 && id <= IDNO ? names[id] : "button " + std::to_string(id);
}

// Reports each new visible top-level window of a process in the run once,
// and answers every box each time it is seen, until it is gone.
BOOL CALLBACK ScanWindow(HWND top, LPARAM into) {
  WindowScan& scan = *reinterpret_cast<WindowScan*>(into);
  DWORD pid = 0;
  GetWindowThreadProcessId(top, &pid);
  const std::string* process = nullptr;
  for (const auto& entry : scan.processes) {
    if (entry.first == pid) process = &entry.second;
  }
  if (!process || !IsWindowVisible(top)) return TRUE;
  Window window = Read(top);
  int answer = window.progress ? 0 : AnswerTo(top, window);
  if (answer) Answer(top, window, answer);
  for (HWND known : *scan.reported) {
    if (known == top) return TRUE;
  }
  scan.reported->push_back(top);
  std::string line = *process + ": \"" + window.caption + "\": " + window.text +
                     (answer ? " [answered " + ButtonName(answer) + "]" : " [progress, left alone]");
  std::printf("  %s: %s\n", answer ? "box" : "window", line.c_str());
  if (answer) scan.run->boxes.push_back(line);
  scan.run->lastSeen = line;
  return TRUE;
}

// Follows the job until the last process in it has ended or the deadline
// has passed, looking at its windows every second. Each new process is
// opened at once, so that it can still be asked its parent and its image
// after it has ended; one that could not be opened is counted as unseen.
void WatchJob(HANDLE job, HANDLE port, DWORD setupPid, DWORD deadlineSeconds, Run& run) {
  std::vector<HANDLE> processes;
  std::vector<HWND> reported;
  DWORD begun = GetTickCount();
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED value = nullptr;
    BOOL got = GetQueuedCompletionStatus(port, &message, &key, &value, 1000);
    if (got && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) break;
    if (!got && value == nullptr && GetLastError() != WAIT_TIMEOUT) break;
    DWORD pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(value));
    if (got && message == JOB_OBJECT_MSG_NEW_PROCESS && pid != setupPid) {
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
      process ? processes.push_back(process) : void(++run.unseen);
    }
    WindowScan scan = {ProcessesIn(job), &reported, &run};
    EnumWindows(ScanWindow, reinterpret_cast<LPARAM>(&scan));
    if (GetTickCount() - begun >= deadlineSeconds * 1000) {
      for (const auto& entry : scan.processes) {
        run.stillRunning += (run.stillRunning.empty() ? "" : ", ") + entry.second;
      }
      if (run.stillRunning.empty()) run.stillRunning = "?";
      TerminateJobObject(job, ERROR_TIMEOUT);
      break;
    }
  }
  for (HANDLE process : processes) {
    run.msiexecRuns += ParentOf(process) == setupPid && IsMsiexec(process);
    CloseHandle(process);
  }
}

Run RunSetup(const Medium& medium, DWORD deadlineSeconds) {
  Run run;
  std::printf("running %s\\setup.exe (deadline %lu s)\n", medium.folder.c_str(),
              static_cast<unsigned long>(deadlineSeconds));
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
  std::string command = "\"" + medium.folder + "\\setup.exe\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (job && port &&
      SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                              sizeof association) &&
      CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                     medium.folder.c_str(), &startup, &process)) {
    run.started = AssignProcessToJobObject(job, process.hProcess) != 0;
    if (!run.started) run.startError = GetLastError();
    ResumeThread(process.hThread);
    if (run.started) WatchJob(job, port, process.dwProcessId, deadlineSeconds, run);
    // Ended by now, or by the job's end: bounded all the same.
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    run.startError = GetLastError();
  }
  if (port) CloseHandle(port);
  if (job) CloseHandle(job);
  return run;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : "; ") + line;
  return joined;
}

// A run's own checks: within its deadline, its exit code, its msiexec runs
// and, where none may ask anything, its boxes (a failing package's boxes
// are expected: they stand reported above the checks).
void CheckRun(Report& report, const std::string& which, const Run& run, int expectedMsiexecRuns,
              DWORD deadlineSeconds, bool boxesExpected) {
  if (!run.started) {
    Check(report, which + ": setup.exe started", false, "cannot start it: " + ErrorText(run.startError));
    return;
  }
  Check(report, which + ": setup.exe ended within " + std::to_string(deadlineSeconds) + " s",
        run.stillRunning.empty(),
        run.stillRunning.empty() ? "" : "ended at the deadline; still running: " + run.stillRunning +
            "; last window seen: " + (run.lastSeen.empty() ? "none" : run.lastSeen));
  Check(report, which + ": setup.exe exited with 0", run.exitCode == 0,
        "exit code " + std::to_string(run.exitCode));
  Check(report, which + ": setup.exe handed " + std::to_string(expectedMsiexecRuns) +
            " package(s) to msiexec",
        run.msiexecRuns == expectedMsiexecRuns && run.unseen == 0,
        std::to_string(run.msiexecRuns) + " seen" +
            (run.unseen ? ", " + std::to_string(run.unseen) + " ended before they could be asked"
                        : ""));
  if (!boxesExpected) Check(report, which + ": no box asked anything", run.boxes.empty(), Joined(run.boxes));
}

void CheckInstalled(Report& report, const std::string& name, const std::string& package) {
  std::string code = ProductCode(package);
  Check(report, name + " is registered with Windows Installer", Registered(code), package);
  Check(report, name + " is listed in the 32-bit uninstall view", ListedIn32BitView(code), code);
}

void CheckNotInstalled(Report& report, const std::string& name, const std::string& package) {
  if (package.empty()) return;
  std::string code = ProductCode(package);
  Check(report, name + " is not registered", !code.empty() && !Registered(code), package);
  Check(report, name + " is not listed", !code.empty() && !ListedIn32BitView(code), code);
}

void Typical(Report& report, const Medium& medium, DWORD deadline) {
  std::string markers = MarkerFolder(medium);
  int prerequisites = (medium.scriptingEngine.empty() ? 0 : 1) + 1;
  CheckRun(report, "first run", RunSetup(medium, deadline), 1 + prerequisites, deadline, false);
  CheckInstalled(report, "the main product", medium.mainPackage);
  if (!medium.scriptingEngine.empty()) CheckInstalled(report, "the scripting engine", medium.scriptingEngine);
  CheckInstalled(report, "the licence manager", medium.licenceManager);
  Check(report, "the marker optLS is in its folder", Exists(markers + "\\optLS"), markers);
  Check(report, "the marker optDD is in its folder", Exists(markers + "\\optDD"), markers);
  Check(report, "the driver's installer ran once", DriverRuns() == 1, std::to_string(DriverRuns()) + " runs");
  CheckRun(report, "second run", RunSetup(medium, deadline), 1, deadline, false);
  CheckInstalled(report, "the licence manager", medium.licenceManager);
  Check(report, "the driver's installer ran again", DriverRuns() == 2, std::to_string(DriverRuns()) + " runs");
}

void Failing(Report& report, const Medium& medium, DWORD deadline) {
  std::string markers = MarkerFolder(medium);
  bool hadLS = Exists(markers + "\\optLS"), hadDD = Exists(markers + "\\optDD");
  int driverRuns = DriverRuns();
  CheckRun(report, "the run", RunSetup(medium, deadline), 1, deadline, true);
  CheckNotInstalled(report, "the main product", medium.mainPackage);
  CheckNotInstalled(report, "the scripting engine", medium.scriptingEngine);
  CheckNotInstalled(report, "the licence manager", medium.licenceManager);
  Check(report, "the driver's installer did not run", DriverRuns() == driverRuns);
  Check(report, "the markers are as they were",
        Exists(markers + "\\optLS") == hadLS && Exists(markers + "\\optDD") == hadDD, markers);
}

// Whether this process holds an administrator's full rights.
bool Elevated() {
  HANDLE token = nullptr;
  TOKEN_ELEVATION elevation = {};
  DWORD length = 0;
  bool elevated = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                  GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length) &&
                  elevation.TokenIsElevated != 0;
  if (token) CloseHandle(token);
  return elevated;
}

// The names of the results WinVerifyTrust gives for a file.
const char* TrustResultName(LONG result) {
  struct Named { unsigned long code; const char* name; };
  static const Named kNames[] = {
      {0x00000000, "trusted"},
      {0x800B0100, "TRUST_E_NOSIGNATURE"},
      {0x80096010, "TRUST_E_BAD_DIGEST"},
      {0x800B0109, "CERT_E_UNTRUSTEDROOT"},
      {0x800B010A, "CERT_E_CHAINING"},
      {0x800B0101, "CERT_E_EXPIRED"},
      {0x800B010C, "CERT_E_REVOKED"},
      {0x800B0110, "CERT_E_WRONG_USAGE"},
      {0x800B0111, "TRUST_E_EXPLICIT_DISTRUST"},
      {0x800B0004, "TRUST_E_SUBJECT_NOT_TRUSTED"},
      {0x800B0003, "TRUST_E_SUBJECT_FORM_UNKNOWN"},
      {0x800B0001, "TRUST_E_PROVIDER_UNKNOWN"},
      {0x80096004, "TRUST_E_CERT_SIGNATURE"},
      {0x80092026, "CRYPT_E_SECURITY_SETTINGS"},
      {0x80092003, "CRYPT_E_FILE_ERROR"},
      {0x80070002, "ERROR_FILE_NOT_FOUND"},
      {0x00000002, "ERROR_FILE_NOT_FOUND"},
  };
  for (const Named& named : kNames) {
    if (named.code == static_cast<unsigned long>(result)) return named.name;
  }
  return "unknown";
}

// The signer's name that WinVerifyTrust found, or "-".
std::string SignerName(HANDLE state) {
  CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer = data ? WTHelperGetProvSignerFromChain(data, 0, FALSE, 0) : nullptr;
  if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
      signer->pasCertChain[0].pCert == nullptr) {
    return "-";
  }
  char name[256];
  DWORD length = CertGetNameStringA(signer->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                                    nullptr, name, sizeof name);
  return length > 1 ? name : "-";
}

// One line: FILE: 0xCODE NAME; signer: NAME. True when the file is trusted.
bool Trust(const char* file) {
  wchar_t path[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, file, -1, path, MAX_PATH) == 0) {
    std::printf("trust: %s: the name is too long\n", file);
    return false;
  }
  WINTRUST_FILE_INFO info = {};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path;
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::string signer = SignerName(data.hWVTStateData);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::printf("trust: %s: 0x%08lX %s; signer: %s\n", file, static_cast<unsigned long>(result),
              TrustResultName(result), signer.c_str());
  return result == 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: installation_check.exe [--deadline SECONDS] typical|failing MEDIUM_FOLDER\n"
               "       installation_check.exe elevated\n"
               "       installation_check.exe trust FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 2 && std::strcmp(argv[1], "elevated") == 0) {
    bool elevated = Elevated();
    std::printf("%s: this shell runs as an administrator with full rights\n", elevated ? "ok" : "FAILED");
    return elevated ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "trust") == 0) {
    bool trusted = true;
    for (int i = 2; i < argc; ++i) trusted = Trust(argv[i]) && trusted;
    return trusted ? 0 : 1;
  }
  DWORD deadline = 300;
  if (argc == 5 && std::strcmp(argv[1], "--deadline") == 0) {
    char* end = nullptr;
    unsigned long seconds = std::strtoul(argv[2], &end, 10);
    if (*argv[2] == 0 || *end != 0 || seconds == 0 || seconds > 86400) return Usage();
    deadline = static_cast<DWORD>(seconds);
    argv += 2;
    argc -= 2;
  }
  std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "typical" && mode != "failing") return Usage();
  char full[MAX_PATH];
  DWORD length = GetFullPathNameA(argv[2], sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return 2;
  Report report;
  Medium medium;
  medium.folder = full;
  medium.mainPackage = FirstMatch(medium.folder, "NerimInstaller.msi_");
  medium.scriptingEngine = FirstMatch(medium.folder, "ISScript10.Msi");
  medium.licenceManager = FirstMatch(medium.folder, "SentinelRMSLicenseManager*.msi");
  Check(report, "the medium has its packages", !medium.mainPackage.empty() && !medium.licenceManager.empty(),
        medium.folder);
  if (report.failures == 0) {
    mode == "typical" ? Typical(report, medium, deadline) : Failing(report, medium, deadline);
  }
  std::printf("%s: %d check(s) failed\n", report.failures ? "FAILED" : "passed", report.failures);
  return report.failures ? 1 : 0;
}
