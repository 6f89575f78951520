// The display text and icon of every node of the editor's tree. A node's text is one line of the
// script language, so writing the texts out (one line per node, with braces around blocks)
// gives a source that compiles back to the same records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/codes.h"
#include "core/records.h"

namespace kivo::authoring {

// For every variable number the name of the variable with that number, used only for showing
// commands ("&FLAPS" instead of "V0001"). The table grows to the highest number named, so a
// document of a few variables does not build (and a short compile does not touch) a slot for
// every possible number.
class NumberNames {
public:
    void clear();
    void set(int number, std::string_view name);
    // Empty when the number has no name or lies outside 0..9999.
    std::string_view name(int64_t number) const;

private:
    std::vector<std::string> names_;
};

std::string variableText(const VariableRecord& rec);
std::string commandText(const CommandRecord& rec, const NumberNames& names);

// One operand as a command text shows it (a single space for kind 0).
void appendOperandText(std::string& out, int32_t kind, double value, const NumberNames& names);

// A constant in the shortest "%g" form that still reads back as the same double: "%g" itself for
// the usual values, more digits only where six would change the number.
std::string formatConstant(double value);

int variableIcon(const VariableRecord& rec);
int commandIcon(const CommandRecord& rec);

}  // namespace kivo::authoring
