// The plain parts of the compile step: which scripts are compiled, the names the compiler is given
// and how its log is read back. The Runtime starts kivo_compiler itself (QProcess).
#pragma once

#include <string>
#include <vector>

namespace kivo {

// True for a script in source form: the extension ".TXT" or ".LST" in any case.
bool needsCompile(const std::string& scriptFile);
// True for a plain compiled script: the extension ".SSI" in any case.
bool isPlainScriptName(const std::string& scriptFile);
// The absolute name of the script, as the log and the window show it.
std::string scriptFullName(const std::string& scriptFile);
// The full name with its extension replaced by ".ssi".
std::string compileOutputName(const std::string& scriptFile);
// The lines of the compiler's log from the fourth on (the first three are its title, the source
// and the time of day). An unreadable log gives one line that says so.
std::vector<std::string> compileLogMessages(const std::string& logFile);

}  // namespace kivo
