// The data behind the "KIVO: Setup" dialog, without any widget: the 35 settings the dialog edits
// (in save order), the texts and check states it shows, and the rewrite of kivo.ini that keeps
// every line the dialog does not know. What the fields show and write means to the runtime what
// the file meant: a key without a line shows the runtime's value and gets a line only when its
// field is changed, and a check box follows the runtime's reading of its key.
//
// The dialog shows and changes the FIRST line of a key (the runtime uses the last one). Every line
// of a known key is rewritten as its Setup spelling + "=" + value; other lines stay byte for byte.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

enum class SetupFieldKind {
    Text,
    ScriptFile,      // read-only text with a file chooser
    CheckDisabling,  // "... enabled:" box of a *_DISABLE key: checked writes "No"
    CheckEnabling,   // box of an enabling key or MINIMIZED: checked writes "Yes"
};

struct SetupField {
    std::string_view page;
    std::string_view label;
    std::string_view key;       // normalised key
    std::string_view spelling;  // what the dialog writes
    SetupFieldKind kind;
};

inline constexpr int kSetupFieldCount = 35;
extern const std::array<SetupField, kSetupFieldCount> kSetupFields;
inline constexpr std::array<std::string_view, 7> kSetupPages = {
    "General", "KIVO Server", "FSuipc", "ZELPClients", "CANBus", "VirtualDevices", "Sound"};

// One line of the file, with the Setup key it carries, if any.
struct SetupLine {
    std::string raw;  // as read, without the line break
    int field = -1;   // index into kSetupFields, or -1 for a line kept unchanged
    std::string value;
    // The line ended in CR LF (or in a CR at the end of the file). A line the dialog writes
    // keeps its own line end; a line it adds ends as the file's first line does.
    bool crlf = false;
};

// The file as the dialog reads and writes it.
class SetupFile {
public:
    // Splits text into lines and notes the known keys.
    void parse(std::string_view text);
    bool load(const std::string& fileName, std::string& error);
    // Value of the first line of the field's key, if any.
    std::optional<std::string> value(int field) const;
    // Puts the value into the first line of the key, or appends a new line.
    void setValue(int field, const std::string& value);
    std::string text() const;
    // Writes the file through a temporary file; with keepBackup, the previous file is first
    // copied to the same name with ".bak" appended.
    bool save(const std::string& fileName, bool keepBackup, std::string& error) const;

    const std::vector<SetupLine>& lines() const { return lines_; }

private:
    std::vector<SetupLine> lines_;
    bool finalNewline_ = true;
    bool crlf_ = false;
};

// What the dialog shows: one text and one check state per field.
struct SetupValues {
    std::array<std::string, kSetupFieldCount> text{};
    std::array<bool, kSetupFieldCount> checked{};

    // Fills from the file; a field whose key has no line shows what the runtime then uses.
    static SetupValues fromFile(const SetupFile& file);
    // Writes the fields, in save order, into the file: into the line of every key that has one,
    // and as a new line only for a field that differs from what `shown` (the values the dialog
    // opened with) held, so that saving without a change leaves the runtime's settings as
    // they were.
    void applyTo(SetupFile& file, const SetupValues& shown) const;

    bool operator==(const SetupValues&) const = default;
};

int setupFieldIndex(std::string_view key);

}  // namespace kivo
