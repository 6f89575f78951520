/*
 * Checks the script loader from raw bytes to a bound Script. Tests typically build FileRecord
 * lists with small helpers, encode them, write them to a temporary directory and load them back,
 * then compare the node tree, the variable slots, the log, the user messages and the calls made on
 * fake cards. The extension of the file name picks the variant for the writing helper as well as
 * for the loader. Nodes are built first, variables and cards are bound after that, and initial
 * values are applied by a separate call, so the stages are checked apart.
 */
#include "core/script_loader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "core/file_io.h"
#include "core/record_codec.h"

namespace kivo {
namespace {

struct CapturedLog : LogSink {
    std::vector<std::string> lines;
    void log(std::string_view line) override { lines.emplace_back(line); }
    // Matches any part of a line, so a test can look for the telling words without fixing the
    // whole text.
    bool has(std::string_view part) const {
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

struct CapturedMessages : UserMessages {
    struct Shown {
        Icon icon;
        std::string caption, text;
    };
    std::vector<Shown> shown;
    void show(Icon icon, std::string_view caption, std::string_view text) override {
        shown.push_back({icon, std::string(caption), std::string(text)});
    }
};

// A card that writes every binding call it receives as a line of text.
struct FakeCard : CardDriver {
    CardClass cls;
    // Not owned. The cards made by FakeCards all write to its one list, which keeps the order of
    // calls across different cards.
    std::vector<std::string>* calls;
    FakeCard(CardClass c, std::vector<std::string>* out) : cls(c), calls(out) {}
    CardClass cardClass() const override { return cls; }
    void bindSwitch(int io, int mode, TVariable& v) override {
        calls->push_back("switch " + std::to_string(io) + " mode " + std::to_string(mode) +
                         " var " + v.numberText);
    }
    void bindEncoder(int io, std::string_view type, int accel, TVariable& v) override {
        calls->push_back("encoder " + std::to_string(io) + " " + std::string(type) + " " +
                         std::to_string(accel) + " var " + v.numberText);
    }
    void bindAnalog(int io, int l, int c, int r, TVariable& v) override {
        calls->push_back("analog " + std::to_string(io) + " " + std::to_string(l) + "/" +
                         std::to_string(c) + "/" + std::to_string(r) + " var " + v.numberText);
    }
    void bindKeyVariable(TVariable& v) override { calls->push_back("keys var " + v.numberText); }
    void bindStepper(int io, int mode, int l, int c, int r) override {
        calls->push_back("stepper " + std::to_string(io) + " mode " + std::to_string(mode) + " " +
                         std::to_string(l) + "/" + std::to_string(c) + "/" + std::to_string(r));
    }
};

// Cards at IDX 1 of every class; IDX 9 of the expansion class is missing.
struct FakeCards : CardDirectory {
    std::vector<std::string> calls;
    std::map<CardClass, std::unique_ptr<FakeCard>> cards;
    int lookups = 0;
    int stepperInits = 0;
    FakeCards() {
        for (CardClass c :
             {CardClass::Expansion, CardClass::Keys, CardClass::Servos, CardClass::Stepper,
              CardClass::Relays, CardClass::DcMotor, CardClass::Analog}) {
            cards[c] = std::make_unique<FakeCard>(c, &calls);
        }
    }
    CardDriver* findCard(CardClass cls, int idx) override {
        // Counted before the IDX is looked at, so a lookup that finds no card counts too.
        ++lookups;
        // IDX 1 gives the card of that class; any other IDX gives null, whatever the class.
        return idx == 1 ? cards[cls].get() : nullptr;
    }
    void initialiseSteppers() override {
        ++stepperInits;
        // Goes into the same list as the bindings, so a test can see that it comes after them.
        calls.push_back("init steppers");
    }
};

// Number 10 gets the name V10. Fields not set here keep the defaults of FileRecord, and tests
// change single ones afterwards.
FileRecord var(int32_t nodeId, int32_t number, int32_t linkKind = 0) {
    FileRecord r;
    r.nodeId = nodeId;
    r.kind = 0;
    r.variable.number = number;
    r.variable.name = "V" + std::to_string(number);
    r.variable.linkKind = linkKind;
    return r;
}

// The parent id is taken as given, with no check that such a node exists, so orphans can be
// written too. The first operand is the same for every command; addTo() replaces it where the
// operands matter.
FileRecord cmd(int32_t nodeId, int32_t parentId, int32_t commandKind = 1) {
    FileRecord r;
    r.nodeId = nodeId;
    r.kind = 1;
    r.command.parentId = parentId;
    r.command.commandKind = commandKind;
    r.command.operandKind[0] = 3;
    r.command.operandValue[0] = 1;
    return r;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal. Each test gets its own directory.
        char pattern[] = "/tmp/kivo_loader_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        script.setLog(&log);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir + "/" + name;
        // EXPECT and not ASSERT: GoogleTest's fatal assertions need a function that returns void.
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }
    std::string write(const std::string& name, const std::vector<FileRecord>& recs) {
        // The same records become plain under a .ssi name and encoded under a .ssc name.
        return write(name, encodeCompiledFile(recs, variantForFileName(name)));
    }
    // Loads into the fixture's one Script. Tests that load several files make a fresh Script for
    // each and call the loader themselves.
    LoadResult load(const std::string& path) { return loadScript(script, path, &messages, &cards); }

    std::vector<int32_t> childIds(const Tnodo* parent) {
        std::vector<int32_t> ids;
        for (const Tnodo* c = parent->firstChild; c; c = c->nextSibling)
            ids.push_back(c->nodeId);
        return ids;
    }

    std::string dir;
    std::unique_ptr<Script> scriptOwner = std::make_unique<Script>();  // 10000 slots
    Script& script = *scriptOwner;
    CapturedLog log;
    CapturedMessages messages;
    FakeCards cards;
};

// V0 { A1; IF2 { A3; IF4 { A5 } } ELSE6 { A8 } } V9 { CALL10 }; node id 7 left out.
std::vector<FileRecord> treeScript() {
    // Each parent comes before its children. The third argument of cmd() is 3 for IF, 4 for ELSE
    // and 5 for CALL. Because id 7 is missing, ids and positions part ways: node 8 is the record
    // at position 7, so using an id as an index would give the wrong node.
    return {var(0, 10), cmd(1, 0),    cmd(2, 0, 3), cmd(3, 2),  cmd(4, 2, 3),
            cmd(5, 4),  cmd(6, 0, 4), cmd(8, 6),    var(9, 11), cmd(10, 9, 5)};
}

TEST_F(LoaderTest, BuildsTheTreeInBothVariants) {
    for (const char* name : {"tree.ssi", "tree.ssc"}) {
        SCOPED_TRACE(name);
        auto owner = std::make_unique<Script>();  // 10000 slots: too large for the stack
        Script& s = *owner;
        s.setLog(&log);
        const LoadResult r = loadScript(s, write(name, treeScript()), &messages, &cards);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.variant, variantForFileName(name));
        EXPECT_EQ(r.variables, 2u);
        EXPECT_EQ(r.commands, 8u);
        const Tnodo* v0 = s.list().first;
        ASSERT_NE(v0, nullptr);
        EXPECT_EQ(v0->nodeId, 0);
        EXPECT_EQ(v0->variable->nodeId, 0);
        const Tnodo* v9 = v0->nextSibling;
        ASSERT_NE(v9, nullptr);
        EXPECT_EQ(v9->nodeId, 9);
        EXPECT_EQ(v9->nextSibling, nullptr);
        // ELSE 6 hangs beside IF 2 under V0 and not beneath the IF, as its own parent id says.
        EXPECT_EQ(childIds(v0), (std::vector<int32_t>{1, 2, 6}));
        EXPECT_EQ(childIds(v0->firstChild->nextSibling), (std::vector<int32_t>{3, 4}));
        EXPECT_EQ(childIds(v0->lastChild), (std::vector<int32_t>{8}));
        EXPECT_EQ(childIds(v9), (std::vector<int32_t>{10}));
        // `last` is the final node in file order, here a command inside V9, and not the last
        // variable.
        EXPECT_EQ(s.list().last->nodeId, 10);
        // File order both ways.
        std::vector<int32_t> forward;
        const Tnodo* n = v0;
        // Stops on the last node instead of running past it, since that node is still needed: it
        // is added after the loop, compared with `last` and used as the start of the walk back.
        for (; n->next; n = n->next)
            forward.push_back(n->nodeId);
        forward.push_back(n->nodeId);
        EXPECT_EQ(forward, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10}));
        EXPECT_EQ(n, s.list().last);
        // Starts at 1 to count the last node itself, from which nine steps lead back to the first.
        std::size_t back = 1;
        for (; n->previous; n = n->previous)
            ++back;
        EXPECT_EQ(back, forward.size());
        EXPECT_EQ(s.variable(10)->node, v0);
        // The definition is the very record held by the node, not a copy, so the pointers must be
        // equal.
        EXPECT_EQ(s.variable(11)->definition, v9->variable);
        EXPECT_EQ(s.variable(11)->used, 1);
        EXPECT_EQ(s.variable(12)->used, 0);
    }
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(log.lines.front(), "Loading KIVO Script :");
}

TEST_F(LoaderTest, FilesThatLoadNothing) {
    // Every byte is 3, including the first, which holds the version; the loader accepts 4.
    const std::vector<std::uint8_t> version3(400, 3);
    std::filesystem::create_directory(dir + "/folder.ssi");
    // A named pipe would hold the open until a writer comes: it is refused unopened.
    ASSERT_EQ(::mkfifo((dir + "/pipe.ssi").c_str(), 0600), 0);
    const struct {
        std::string path;
        LoadStatus status;
        const char* message;  // start of the message shown, or nullptr for none
    } cases[] = {
        {write("empty.ssi", std::vector<std::uint8_t>{}), LoadStatus::Empty, nullptr},
        {write("zero.ssc", std::vector<std::uint8_t>(304, 0)), LoadStatus::Empty, nullptr},
        {write("old.ssi", version3), LoadStatus::WrongVersion,
         "File Version INVALID // Version invalida de fichero"},
        {write("v9.ssc", std::vector<std::uint8_t>{9}), LoadStatus::WrongVersion,
         "File Version INVALID // Version invalida de fichero"},
        {dir + "/missing.ssi", LoadStatus::FileError, "File I/O error. "},
        {dir + "/folder.ssi", LoadStatus::FileError, "File I/O error. "},
        {dir + "/pipe.ssi", LoadStatus::FileError, "File I/O error. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The log and the messages are shared by all cases, so what the previous one left must go
        // before the counts below mean anything.
        messages.shown.clear();
        log.lines.clear();
        auto owner = std::make_unique<Script>();  // 10000 slots: too large for the stack
        Script& s = *owner;
        s.setLog(&log);
        const LoadResult r = loadScript(s, c.path, &messages, &cards);
        EXPECT_EQ(r.status, c.status);
        // These outcomes do not stop the start, unlike the conversion error tested further down.
        EXPECT_FALSE(r.stopsStart());
        // The variant stays unset even though each name has an extension that would give one.
        EXPECT_FALSE(r.variant.has_value());
        EXPECT_EQ(s.nodeCount(), 0u);
        EXPECT_EQ(s.list().first, nullptr);
        // The heading and the path come first in the log even when the file cannot be opened.
        ASSERT_GE(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0], "Loading KIVO Script :");
        EXPECT_EQ(log.lines[1], c.path);
        // An empty file and one filled with zeros are passed over without a message.
        if (c.message == nullptr) {
            EXPECT_TRUE(messages.shown.empty());
            continue;
        }
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].caption, "Warning // Aviso");
        EXPECT_EQ(messages.shown[0].icon, UserMessages::Icon::Error);
        // rfind() with position 0 can only match at the start, so this tests for a prefix.
        EXPECT_EQ(messages.shown[0].text.rfind(c.message, 0), 0u) << messages.shown[0].text;
        if (c.status == LoadStatus::FileError) {
            EXPECT_EQ(log.lines.back(), "File I/O error.");
            EXPECT_NE(messages.shown[0].text.find(c.path), std::string::npos);
        }
    }
}

TEST_F(LoaderTest, ExtensionChoosesTheVariant) {
    // The variant is fixed here and the bytes are written with the raw overload of write(), so the
    // name can affect only the loader.
    const auto plain = encodeCompiledFile(treeScript(), FileVariant::Plain);
    const auto encoded = encodeCompiledFile(treeScript(), FileVariant::Encoded);
    // The extension is compared without regard to case.
    for (const char* name : {"a.SSI", "b.ssi", "c.Ssi"}) {
        auto owner = std::make_unique<Script>();  // 10000 slots: too large for the stack
        Script& s = *owner;
        const LoadResult r = loadScript(s, write(name, plain), &messages, &cards);
        EXPECT_TRUE(r.ok()) << name;
        EXPECT_FALSE(r.encoded());
        EXPECT_EQ(r.commands, 8u) << name;
    }
    // These names are read as encoded, including the one with an unknown extension and the one
    // with none.
    for (const char* name : {"d.ssc", "e.bin", "noextension"}) {
        auto owner = std::make_unique<Script>();  // 10000 slots: too large for the stack
        Script& s = *owner;
        const LoadResult r = loadScript(s, write(name, encoded), &messages, &cards);
        EXPECT_TRUE(r.ok()) << name;
        EXPECT_TRUE(r.encoded());
        EXPECT_EQ(r.commands, 8u) << name;
        EXPECT_EQ(s.variable(11)->used, 1) << name;
    }
}

TEST_F(LoaderTest, ParentsAreFoundOnlyBackwardsAndOrphansAreDropped) {
    // The assignment names IF 3 as parent before IF 3 appears; command 9 names no node at all.
    const LoadResult r =
        load(write("orphans.ssi", {var(0, 1), cmd(1, 3), cmd(3, 0, 3), cmd(4, 3), cmd(5, 9)}));
    ASSERT_TRUE(r.ok());
    // Command 1 looks for parent 3 when only node 0 exists, and command 5 looks for parent 9,
    // which never appears. Commands 3 and 4 remain, one beneath the other.
    EXPECT_EQ(r.droppedCommands, 2u);
    EXPECT_EQ(r.commands, 2u);
    EXPECT_EQ(childIds(script.list().first), (std::vector<int32_t>{3}));
    EXPECT_EQ(childIds(script.list().first->firstChild), (std::vector<int32_t>{4}));
    EXPECT_EQ(script.list().last->nodeId, 4);
    EXPECT_TRUE(log.has("2 command(s) in " + dir + "/orphans.ssi"));
    // Positions count from 0, so the first dropped command is record 1, the second in the file.
    EXPECT_TRUE(log.has("record 1 (node id 1, parent id 3)"));
}

// A naive walk back through every earlier node, as a reference for the loader's index.
TEST_F(LoaderTest, ParentSearchMatchesAWalkBackWithRepeatedNodeIds) {
    // A fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<FileRecord> recs;
    // Mostly small ids, some negative or far beyond the record count as in a damaged file.
    const int32_t odd[] = {-1, -7, 20000, 1 << 30, INT32_MIN, INT32_MAX};
    auto pickId = [&](int32_t range) {
        // About one id in eight comes from the odd values; the others lie between 0 and range - 1.
        return rng() % 8 == 0 ? odd[rng() % 6] : static_cast<int32_t>(rng() % range);
    };
    for (int i = 0; i < 3000; ++i) {
        if (i == 0 || rng() % 5 == 0) {
            recs.push_back(var(pickId(40), static_cast<int32_t>(rng() % 10000)));
        } else {
            // Ordinary node ids stay below 40 while parent ids reach 44, so parents 40 to 44 are
            // never found and those commands are dropped. With 3000 records over so few ids, the
            // ids repeat many times, and it matters that the nearest earlier node is taken.
            recs.push_back(cmd(pickId(40), pickId(45)));
        }
    }
    // Expected parent of each kept command: index of the nearest earlier kept record with the id.
    std::vector<int> expectedParent(recs.size(), -2);
    std::vector<bool> kept(recs.size(), false);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (recs[i].isVariable()) {
            kept[i] = true;
            continue;
        }
        // Tests j before lowering it, so the body runs from i - 1 down to 0 and the unsigned index
        // never wraps inside it.
        for (std::size_t j = i; j-- > 0;) {
            // A dropped command has no node and cannot be a parent. If a command with id 5 is
            // dropped, a later command naming 5 goes to an earlier kept node 5, or is dropped too.
            if (kept[j] && recs[j].nodeId == recs[i].command.parentId) {
                expectedParent[i] = static_cast<int>(j);
                kept[i] = true;
                break;
            }
        }
    }
    ASSERT_TRUE(load(write("repeats.ssi", recs)).ok());
    // Walk the file order and map each node back to its record index.
    std::map<const Tnodo*, int> indexOf;
    std::size_t i = 0;
    for (const Tnodo* n = script.list().first; n; n = n->next, ++i) {
        // Dropped records have no node, so they are skipped to keep the position in step with the
        // list.
        while (!kept[i])
            ++i;
        indexOf[n] = static_cast<int>(i);
    }
    for (const auto& [node, index] : indexOf) {
        for (const Tnodo* c = node->firstChild; c; c = c->nextSibling) {
            // at() throws if a child is missing from the file-order list, so the child links and
            // the file order are checked against each other.
            EXPECT_EQ(expectedParent[static_cast<std::size_t>(indexOf.at(c))], index);
        }
    }
    // The loops above see only nodes that were loaded; this count shows that no kept record is
    // missing.
    EXPECT_EQ(indexOf.size(), static_cast<std::size_t>(std::count(kept.begin(), kept.end(), true)));
}

TEST_F(LoaderTest, NumbersAndLinkListsAndDuplicates) {
    std::vector<FileRecord> recs = {var(0, -12),   var(1, 20, 1), var(2, 21, 2),  var(3, 22, 12),
                                    var(4, 30, 3), var(5, 31, 3), var(6, 32, 3),  var(7, 40, 11),
                                    var(8, 50, 1), var(9, 50, 0), var(10, 60, 4), var(11, 60, 17)};
    // IDX 1 exists in FakeCards, so the first definition of 60 would bind a switch if a later one
    // did not replace it.
    recs[10].variable.device = 1;
    // For link kind 3 the device picks the list: 0 goes to zelpLink0, while both 1 and 5 go to
    // zelpLink1.
    recs[4].variable.device = 0;
    recs[5].variable.device = 1;
    recs[6].variable.device = 5;
    const LoadResult r = load(write("lists.ssi", recs));
    ASSERT_TRUE(r.ok());
    // The file says -12, but slot 12 is used and the stored definition says 12 as well: the sign
    // is dropped in both places.
    EXPECT_EQ(script.variable(12)->used, 1);
    EXPECT_EQ(script.variable(12)->definition->number, 12);
    auto numbers = [](const std::vector<TVariable*>& list) {
        std::vector<int> n;
        for (const TVariable* v : list)
            n.push_back(v->number);
        return n;
    };
    // Variable 50 was FSUIPC_OUT first; its later definition (no link) wins the slot.
    EXPECT_EQ(numbers(script.simulatorWrites), (std::vector<int>{20, 22}));
    EXPECT_EQ(numbers(script.simulatorReads), (std::vector<int>{21, 22}));
    EXPECT_EQ(numbers(script.zelpLink0), (std::vector<int>{30}));
    EXPECT_EQ(numbers(script.zelpLink1), (std::vector<int>{31, 32}));
    EXPECT_EQ(script.variable(40)->isSubroutine, 1);
    EXPECT_EQ(script.variable(50)->node->nodeId, 9);
    EXPECT_EQ(script.variable(50)->definition->linkKind, 0);
    // Variable 60 was a card switch first; the switch is never bound to it.
    EXPECT_EQ(script.variable(60)->device, nullptr);
    // Steppers are initialised once even though no card variable was bound.
    EXPECT_EQ(cards.calls, (std::vector<std::string>{"init steppers"}));
    // One for the second 50 and one for the second 60.
    EXPECT_EQ(r.duplicateNumbers, 2u);
    EXPECT_TRUE(log.has("Variable 50 is defined again (node id 9)"));
}

TEST_F(LoaderTest, NumbersOutsideTheTableAreReportedAndNotBound) {
    // Valid numbers run from 0 to 9999. INT32_MIN has no positive counterpart in 32 bits, so it
    // cannot be brought into range by dropping its sign.
    const LoadResult r = load(write("range.ssi", {var(0, 10000), var(1, INT32_MIN), var(2, 5)}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.unboundVariables, 2u);
    EXPECT_EQ(script.variable(5)->used, 1);
    EXPECT_TRUE(log.has("Variable number 10000 (node id 0) in " + dir + "/range.ssi"));
}

std::vector<FileRecord> cardScript() {
    std::vector<FileRecord> recs;
    auto add = [&](int32_t number, LinkKind kind, int32_t device, std::string type) {
        // The node id is the record's position, read before the push, so ids run from 0.
        FileRecord r = var(static_cast<int32_t>(recs.size()), number, static_cast<int32_t>(kind));
        r.variable.device = device;
        // Number 104 gets I/O number 4, so each line in the call list can be traced to its
        // variable.
        r.variable.ioNumber = number % 100;
        r.variable.typeText = std::move(type);
        r.variable.acceleration = 3;
        r.variable.posL = -5;
        r.variable.posC = 0;
        r.variable.posR = 5;
        recs.push_back(r);
    };
    add(101, LinkKind::ZelcardSw, 1, "P");
    add(102, LinkKind::ZelcardSw, 1, "p");
    add(103, LinkKind::ZelcardSw, 1, "X");
    add(104, LinkKind::ZelcardEncoder, 1, "U");
    add(105, LinkKind::ZelcardAnalogic, 1, "");
    add(106, LinkKind::ZelcardKeys, 1, "");
    add(107, LinkKind::ZelcardOut, 1, "");
    add(108, LinkKind::ZelcardSw, 9, "P");  // no card with IDX 9
    add(109, LinkKind::UsbKeys, 1, "K");
    add(110, LinkKind::UsbStepper, 1, "H");
    add(111, LinkKind::UsbStepper, 1, "h");
    add(112, LinkKind::UsbAnalogic, 1, "");
    add(113, LinkKind::UsbServos, 1, "I");
    add(114, LinkKind::UsbRelays, 1, "");
    add(115, LinkKind::UsbDcmotor, 1, "");
    add(116, LinkKind::Sound, 1, "S");
    return recs;
}

TEST_F(LoaderTest, CardKindsAreBoundThroughTheirDrivers) {
    ASSERT_TRUE(load(write("cards.ssi", cardScript())).ok());
    // Types P, p and H give mode 1, X and h give mode 0: case is ignored for a switch but not for
    // a stepper. Variables 107, 113, 114 and 115 find a card but leave no line here. The steppers
    // are initialised after the last binding.
    EXPECT_EQ(cards.calls, (std::vector<std::string>{
                               "switch 1 mode 1 var 101",
                               "switch 2 mode 1 var 102",
                               "switch 3 mode 0 var 103",
                               "encoder 4 U 3 var 104",
                               "analog 5 -5/0/5 var 105",
                               "keys var 106",
                               "keys var 109",
                               "stepper 10 mode 1 -5/0/5",
                               "stepper 11 mode 0 -5/0/5",
                               "analog 12 -5/0/5 var 112",
                               "init steppers",
                           }));
    const struct {
        int number;
        CardClass cls;
    } found[] = {{107, CardClass::Expansion}, {109, CardClass::Keys},   {110, CardClass::Stepper},
                 {112, CardClass::Analog},    {113, CardClass::Servos}, {114, CardClass::Relays},
                 {115, CardClass::DcMotor}};
    for (const auto& f : found) {
        ASSERT_NE(script.variable(f.number)->device, nullptr) << f.number;
        EXPECT_EQ(script.variable(f.number)->device->cardClass(), f.cls) << f.number;
    }
    // 108 names a card that does not exist, and 116 is a sound, for which no card is looked up.
    EXPECT_EQ(script.variable(108)->device, nullptr);
    EXPECT_EQ(script.variable(116)->device, nullptr);
    // Sixteen variables less the sound; the failed lookup for 108 is included.
    EXPECT_EQ(cards.lookups, 15);
}

TEST_F(LoaderTest, DisabledCardsAreNeitherLookedUpNorInitialised) {
    script.cardsEnabled = false;
    ASSERT_TRUE(load(write("cards.ssi", cardScript())).ok());
    EXPECT_EQ(cards.lookups, 0);
    EXPECT_EQ(cards.stepperInits, 0);
    EXPECT_EQ(script.variable(101)->device, nullptr);
    // Only the cards are left out: the slot itself is still bound.
    EXPECT_EQ(script.variable(101)->used, 1);
}

TEST_F(LoaderTest, EncodedFileWithSkippedNodeIdsAndLongOperandLoads) {
    std::vector<FileRecord> recs = {var(0, 1), cmd(3, 0), var(7, 2), cmd(8, 7, 3), cmd(12, 8)};
    // Written in full this is -0.0000123456789012345.
    recs[4].command.operandValue[1] = -1.23456789012345e-5;  // 22 characters of text
    const LoadResult r = load(write("skips.ssc", recs));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.commands, 3u);
    EXPECT_EQ(script.variable(2)->definition->name, "V2");
    // V2 holds IF 8, which holds command 12.
    const Tnodo* inner = script.variable(2)->node->firstChild->firstChild;
    ASSERT_NE(inner, nullptr);
    // The value comes back with 20 of its 22 characters, so the final digits 4 and 5 are gone.
    EXPECT_EQ(inner->command->operandValue[1], -0.00001234567890123);
}

TEST_F(LoaderTest, ConversionErrorStopsTheLoadBeforeBinding) {
    auto bytes = encodeCompiledFile(
        std::vector<FileRecord>{var(0, 1), cmd(1, 0), var(2, 2), cmd(3, 2)}, FileVariant::Encoded);
    // The key depends on the record's position, so the text must be enciphered for record 2 to be
    // read back as "2O".
    const std::string bad = encipherField(recordKey(2), "2O");  // letter O, not a digit
    // Encoded records are 304 bytes long, so record 2 starts at byte 608. Byte 32 of the record
    // holds the length of the field and its text follows from byte 33.
    bytes[2 * 304 + 32] = static_cast<std::uint8_t>(bad.size());
    std::copy(bad.begin(), bad.end(), bytes.begin() + 2 * 304 + 33);
    const std::string path = write("broken.ssc", bytes);
    const LoadResult r = load(path);
    EXPECT_EQ(r.status, LoadStatus::ConversionError);
    EXPECT_TRUE(r.stopsStart());
    // Records 0 and 1 became nodes before the error.
    EXPECT_EQ(script.nodeCount(), 2u);  // the nodes read so far stay
    // Variables are bound only after the whole file has been read, so even variable 1, whose
    // record is good, stays unused.
    EXPECT_EQ(script.variable(1)->used, 0);
    EXPECT_EQ(cards.stepperInits, 0);
    const std::string expected = "Load of " + path + " stopped at record 2 (byte 608)";
    EXPECT_TRUE(log.has(expected)) << log.lines.back();
    // The log quotes the text as it is after deciphering.
    EXPECT_TRUE(log.has("\"2O\""));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text.rfind(expected, 0), 0u);
}

TEST_F(LoaderTest, PartialLastRecordIsIgnoredWithALogLine) {
    auto bytes = encodeCompiledFile(std::vector<FileRecord>{var(0, 1), cmd(1, 0), var(2, 2)},
                                    FileVariant::Plain);
    // A plain record takes 400 bytes, so three make 1200. Taking off 250 leaves 950: two whole
    // records and 150 bytes over.
    bytes.resize(bytes.size() - 250);  // the last variable is cut short
    const std::string path = write("cut.ssi", bytes);
    const LoadResult r = load(path);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.records, 2u);
    EXPECT_EQ(r.trailingBytes, 150u);
    EXPECT_EQ(script.variable(1)->used, 1);
    EXPECT_EQ(script.variable(2)->used, 0);
    EXPECT_TRUE(log.has("Ignored the last 150 bytes of " + path));
}

// Destination = source + constant, as the compiler writes an assignment.
FileRecord addTo(int32_t nodeId, int32_t parentId, int32_t dest, int32_t source, double constant) {
    // Operand 0 is the destination and operands 1 and 2 are the terms, so addTo(1, 0, 3, 1, 1)
    // means V3 = V1 + 1 in a command beneath node 0.
    FileRecord r = cmd(nodeId, parentId, static_cast<int32_t>(CommandKind::Assignment));
    r.command.operandKind[0] = static_cast<int32_t>(OperandKind::Variable);
    r.command.operandValue[0] = dest;
    r.command.operandKind[1] = static_cast<int32_t>(OperandKind::Variable);
    r.command.operandValue[1] = source;
    r.command.operandKind[2] = static_cast<int32_t>(OperandKind::Constant);
    r.command.operandValue[2] = constant;
    r.command.op = static_cast<int32_t>(AssignOp::Add);
    return r;
}

TEST_F(LoaderTest, InitialValuesOfPlainFsuipcOutAndZelpVariablesRunThroughSetVariable) {
    // The value and the flag that says it was given are separate fields, so an initial value of 0
    // can be told from none.
    auto initial = [](FileRecord r, int32_t value, bool given = true) {
        r.variable.initialValue = value;
        r.variable.hasInitialValue = given ? 1 : 0;
        return r;
    };
    const std::vector<FileRecord> recs = {
        initial(var(0, 1, 0), 5),
        addTo(1, 0, 3, 1, 1),  // commands run: V3 = V1 + 1
        initial(var(2, 2, 1), 7),
        initial(var(3, 4, 3), 9),
        initial(var(4, 5, 2), 11),
        initial(var(5, 6, 4), 13),
        initial(var(6, 7, 0), 15, false),
        initial(var(7, 8, 0), 0),
        addTo(8, 7, 9, 8, 1),  // 0 still propagates once
    };
    ASSERT_TRUE(load(write("init.ssi", recs)).ok());
    applyInitialValues(script);
    const struct {
        int number;
        int32_t value;
    } expected[] = {{1, 5}, {3, 6}, {2, 7}, {4, 9}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 1}};
    // V3 and V9 have no variable record and get their values only through commands: 5 + 1 = 6 and
    // 0 + 1 = 1. V5 and V6 have link kinds whose initial value is not applied, and V7 has a value
    // that is not marked as given, so all three stay 0.
    for (const auto& e : expected)
        EXPECT_EQ(script.variable(e.number)->value, e.value) << e.number;
    EXPECT_EQ(script.variable(2)->writePending, 1);  // FSUIPC_OUT: marked for the simulator
    // A value of 0 alone would not show that V5 was left out, since V8 is 0 as well; this mark
    // does.
    EXPECT_EQ(script.variable(5)->lastPropagated, kNeverPropagated);
}

// Garbage after a valid version byte, in both variants: the load ends cleanly, and whatever it
// binds is a whole variable.
TEST_F(LoaderTest, GarbageNeverCrashesNorBindsHalfAVariable) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        // From 1 to 5000 bytes, so bytes[0] always exists and the length need not be a whole
        // number of records.
        std::vector<std::uint8_t> bytes(1 + rng() % 5000);
        // About a quarter of the bytes can hold any value; the others are 0, 1 or 2.
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
        // Gets past the version check, without which most rounds would end at the first byte.
        bytes[0] = 4;
        for (const char* name : {"g.ssi", "g.ssc"}) {
            auto owner = std::make_unique<Script>();  // 10000 slots: too large for the stack
            Script& s = *owner;
            // Loads from memory: this test writes no file, and the name serves to pick the
            // variant.
            const LoadResult r = loadScriptBytes(s, bytes, name, &messages, &cards);
            ASSERT_TRUE(r.ok() || r.status == LoadStatus::ConversionError);
            for (int n = 0; n < kVariableCount; ++n) {
                const TVariable& v = *s.variable(n);
                // A conversion error leaves the slots unused, so the checks below matter for loads
                // that went through.
                if (!v.used) continue;
                ASSERT_NE(v.definition, nullptr);
                ASSERT_EQ(v.node->variable, v.definition);
                // Holds for a negative number in the file too, because the sign is dropped from
                // the slot index and from the definition.
                ASSERT_EQ(v.definition->number, n);
            }
        }
    }
}

}  // namespace
}  // namespace kivo
