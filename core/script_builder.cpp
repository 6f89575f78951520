/*
 * Assembles a script by filling records and handing them to the Script, which copies them into
 * nodes. Variables and commands draw ids from one counter, in creation order. A variable must be
 * created before its commands, since the node returned is the parent passed to later calls. The
 * command helpers only place operands in a record; command() then creates and links the node.
 */
#include "core/script_builder.h"

#include <cstdlib>

namespace kivo {

Tnodo* ScriptBuilder::variable(const VariableRecord& source) {
    VariableRecord rec = source;
    // The caller's node id is replaced, and the node created next gets the same number, so record
    // and node agree.
    rec.nodeId = nextId_;
    Tnodo* node = script_.newVariableNode(nextId_++, rec);
    if (lastVariable_ != nullptr) {
        lastVariable_->nextSibling = node;
    } else {
        script_.list().first = node;
    }
    lastVariable_ = node;
    script_.list().last = node;

    // The sign is dropped only for the lookup: number -5 binds slot 5 while its record keeps -5. A
    // number such as 12000 has no slot, so its node joins the list unbound.
    if (TVariable* v = script_.variable(std::abs(rec.number))) {
        v->used = 1;
        // Points at the Script's own copy; rec is gone when this function returns.
        v->definition = node->variable;
        // Comes after used and definition, because bindNode derives the slot's output and command
        // flags from them.
        script_.bindNode(*v, node);
        v->isSubroutine = rec.linkKind == static_cast<int32_t>(LinkKind::Subrutine) ? 1 : 0;
        switch (static_cast<LinkKind>(rec.linkKind)) {
            case LinkKind::FsuipcOut:
                script_.simulatorWrites.push_back(v);
                break;
            case LinkKind::FsuipcIn:
                script_.simulatorReads.push_back(v);
                break;
            case LinkKind::FsuipcInout:
                script_.simulatorWrites.push_back(v);
                script_.simulatorReads.push_back(v);
                break;
            // Device 0 goes to the first list and any other device number to the second.
            case LinkKind::Zelp:
                (rec.device == 0 ? script_.zelpLink0 : script_.zelpLink1).push_back(v);
                break;
            default:
                break;
        }
    }
    return node;
}

Tnodo* ScriptBuilder::variable(int number, LinkKind kind) {
    VariableRecord rec;
    rec.number = number;
    rec.linkKind = static_cast<int32_t>(kind);
    return variable(rec);
}

void ScriptBuilder::append(Tnodo* parent, Tnodo* child) {
    script_.appendChild(*parent, *child);
    // The list's last node may be a command, which is why lastVariable_ separately remembers where
    // the next variable is linked.
    script_.list().last = child;
}

Tnodo* ScriptBuilder::command(Tnodo* parent, const CommandRecord& source) {
    CommandRecord rec = source;
    // Any parent id in the source is overwritten: a first command under variable node 1 gets id 2
    // and parent id 1.
    rec.parentId = parent->nodeId;
    Tnodo* node = script_.newCommandNode(nextId_++, rec, decode_);
    append(parent, node);
    return node;
}

// The destination takes operand slot 0 and the sources slots 1 and 2; without b, slot 2 holds kind
// 0 and value 0.
Tnodo* ScriptBuilder::assign(Tnodo* parent, Operand dest, Operand a, AssignOp op, Operand b) {
    CommandRecord rec;
    rec.commandKind = static_cast<int32_t>(CommandKind::Assignment);
    rec.operandKind[0] = dest.kind;
    rec.operandValue[0] = dest.value;
    rec.operandKind[1] = a.kind;
    rec.operandValue[1] = a.value;
    rec.operandKind[2] = b.kind;
    rec.operandValue[2] = b.value;
    rec.op = static_cast<int32_t>(op);
    return command(parent, rec);
}

Tnodo* ScriptBuilder::function(Tnodo* parent, FunctionCode code, Operand dest, Operand a1,
                               Operand a2, Operand a3) {
    CommandRecord rec;
    rec.commandKind = static_cast<int32_t>(CommandKind::Function);
    rec.functionCode = static_cast<int32_t>(code);
    const Operand ops[4] = {dest, a1, a2, a3};
    for (int i = 0; i < 4; ++i) {
        rec.operandKind[i] = ops[i].kind;
        rec.operandValue[i] = ops[i].value;
    }
    return command(parent, rec);
}

// A condition has no destination, so its left side starts at slot 0. Commands of the block are
// appended with the returned node as parent.
Tnodo* ScriptBuilder::ifBlock(Tnodo* parent, Operand left, ConditionOp op, Operand right) {
    CommandRecord rec;
    rec.commandKind = static_cast<int32_t>(CommandKind::If);
    rec.operandKind[0] = left.kind;
    rec.operandValue[0] = left.value;
    rec.operandKind[1] = right.kind;
    rec.operandValue[1] = right.value;
    rec.op = static_cast<int32_t>(op);
    return command(parent, rec);
}

Tnodo* ScriptBuilder::elseBlock(Tnodo* parent) {
    CommandRecord rec;
    rec.commandKind = static_cast<int32_t>(CommandKind::Else);
    return command(parent, rec);
}

// The called variable's number is stored as a Variable operand in slot 0 and the parameter in slot
// 1; the number is not range-checked here.
Tnodo* ScriptBuilder::call(Tnodo* parent, int number, Operand parameter) {
    CommandRecord rec;
    rec.commandKind = static_cast<int32_t>(CommandKind::Call);
    rec.operandKind[0] = static_cast<int32_t>(OperandKind::Variable);
    rec.operandValue[0] = number;
    rec.operandKind[1] = parameter.kind;
    rec.operandValue[1] = parameter.value;
    return command(parent, rec);
}

}  // namespace kivo
