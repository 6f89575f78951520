// The plain parts of the compile step: which scripts are compiled, the names the compiler is given
// and how its log is read back. The Runtime starts kivo_compiler itself (QProcess).
#pragma once

#include <optional>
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
// The first error of a failed compilation of `source`, read from the compiler's standard error,
// whose error lines read "SOURCE:LINE: text" (or "SOURCE: text" for an error without a line).
struct FirstCompileError {
    int line = 0;  // 0: the error has no line
    std::string text;
};
std::optional<FirstCompileError> firstCompileError(const std::string& compilerErrors,
                                                   const std::string& source);

}  // namespace kivo
