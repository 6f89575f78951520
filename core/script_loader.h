// The runtime's loader of compiled scripts: reads a plain or encoded file into the nodes and
// records of a Script that the caller has just built empty, binds every variable to its link list
// or card driver, and (as a separate step of a start) applies the initial values.
//
// Runs on the runtime's main thread while no tick, server or link touches the Script. Progress and
// faults go to the Script's LogSink; messages that need the user go through UserMessages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/card_driver.h"
#include "core/hooks.h"
#include "core/record_codec.h"
#include "core/script.h"

namespace kivo {

enum class LoadStatus {
    Loaded,           // records read and variables bound (possibly none)
    Empty,            // zero-length file or version byte 0: nothing loaded, nothing shown
    FileError,        // could not be opened or read: "File I/O error." shown and logged
    WrongVersion,     // "File Version INVALID // Version invalida de fichero" shown
    ConversionError,  // a field did not convert: nodes read so far kept, nothing bound
};

struct LoadResult {
    LoadStatus status = LoadStatus::Empty;
    // Set once the version was accepted. The script-name panel shows the system background
    // colour for a plain file and red for an encoded one.
    std::optional<FileVariant> variant;
    std::size_t records = 0;           // whole records read
    std::size_t variables = 0;         // variable nodes created
    std::size_t commands = 0;          // command nodes created
    std::size_t droppedCommands = 0;   // commands whose parent was not found before them
    std::size_t duplicateNumbers = 0;  // variable records whose number an earlier one had
    std::size_t unboundVariables = 0;  // variable numbers outside 0 to 9999
    std::size_t trailingBytes = 0;     // a partial last record, ignored
    std::string error;  // the log line of a conversion error; why a file could not be read

    bool ok() const { return status == LoadStatus::Loaded; }
    bool encoded() const { return variant == FileVariant::Encoded; }
    // Only a conversion error ends the start in progress; after the other failures the runtime
    // goes on running with no variables in use.
    bool stopsStart() const { return status == LoadStatus::ConversionError; }
};

// Caption of the loader's message boxes.
inline constexpr std::string_view kLoaderCaption = "Warning // Aviso";

// Load(file name): logs "Loading KIVO Script :" and the name, reads the file (relative names from
// the working directory) and loads it as loadScriptBytes does. `messages` and `cards` may be null:
// no messages are shown, no card is found.
LoadResult loadScript(Script& script, const std::string& fileName, UserMessages* messages,
                      CardDirectory* cards);

// The steps of Load after the file has been read: version check, variant by the extension of
// `fileName`, records to nodes, binding, stepper initialisation. `fileName` also names the file
// in log lines.
LoadResult loadScriptBytes(Script& script, std::span<const std::uint8_t> bytes,
                           const std::string& fileName, UserMessages* messages,
                           CardDirectory* cards);

// A card that came while the script runs (a slave's card offered again after its PC's cable was
// pulled): the card variables of the script that have no driver and whose card `cards` now finds
// are bound to it, and each output among them that the script has set is sent its current value
// again, so the card shows what it showed before it went (or what the script set meanwhile).
// Key sequences of a keys card are not sent again. Takes the variable lock; returns how many
// variables were bound.
int bindCardsThatCame(Script& script, CardDirectory& cards);

// A card that stayed but may have missed what the script sent it (the link to a virtual card's
// owner was cut for a moment): every output of the script bound to `driver` that the script has
// set is sent its current value again. Takes the variable lock; returns how many were sent.
int resendCardOutputs(Script& script, CardDriver& driver);

// The last step of a start: every variable of link kind 0, 1 or 3 with an initial value is set to
// it through set-variable (its outputs and commands run), in variable order.
void applyInitialValues(Script& script);

}  // namespace kivo
