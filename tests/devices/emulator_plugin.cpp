// A tiny card emulator library for the tests: inputs of group 1 are all on, and every call is
// written into a text the test reads back through emulator_plugin_calls().
#include <string>

namespace {
std::string calls;
}

extern "C" {
void dll_arranca() {
    calls += "A;";
}
int dll_entrada(int group) {
    return group == 1 ? 0x1FF : 0;
}
void dll_salida(int output, int value) {
    if (output == 10) calls += "S" + std::to_string(value) + ";";
}
void dll_display(int digit, int code) {
    calls += "D" + std::to_string(digit) + "," + std::to_string(code) + ";";
}
const char* emulator_plugin_calls() {
    return calls.c_str();
}
void emulator_plugin_clear() {
    calls.clear();
}
}
