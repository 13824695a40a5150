// Runs the rest of its command line as a hosted runner's shell runs it: with
// an administrator's full rights. Its manifest asks for them, since a newer
// wine, like Windows under User Account Control, gives a process the limited
// token unless it asks; a child inherits its parent's token, so all that the
// command starts has them too. The end-to-end test starts run-checks.cmd
// through it. Exits with the command's exit code, 1 when it cannot start it.
//
//   as_administrator.exe cmd /c run-checks.cmd
#include <windows.h>

#include <cstdio>
#include <string>

// What follows the program's own name on its command line.
std::string RestOfCommandLine() {
  const char* line = GetCommandLineA();
  bool quoted = false;
  for (; *line && (quoted || (*line != ' ' && *line != '\t')); ++line) {
    if (*line == '"') quoted = !quoted;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

int main() {
  std::string command = RestOfCommandLine();
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (command.empty() || !CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &startup, &process)) {
    std::fprintf(stderr, "as_administrator: cannot start \"%s\": error %lu\n", command.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  // wine-run.sh bounds the whole run.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
