// Apply initial values, kept apart from the loader: it is the only step of a start that runs
// set-variable, so programs that only read scripts (console, editor) need no propagation code.
#include "core/codes.h"
#include "core/script_loader.h"

namespace kivo {

void applyInitialValues(Script& script) {
    for (Tnodo* node = script.list().first; node != nullptr; node = node->nextSibling) {
        const VariableRecord& def = *node->variable;
        if (!def.hasInitialValue) continue;
        const auto kind = static_cast<LinkKind>(def.linkKind);
        if (kind != LinkKind::None && kind != LinkKind::FsuipcOut && kind != LinkKind::Zelp) {
            continue;
        }
        if (TVariable* v = script.variable(def.number)) {
            script.setVariable(*v, def.initialValue, ChangeSource::initialValue());
        }
    }
}

}  // namespace kivo
