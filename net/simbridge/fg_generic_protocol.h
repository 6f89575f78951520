// FlightGear's generic protocol as the bridge uses it: the protocol file that names a map's
// properties in order, the lines FlightGear writes from it, and the fgfs options that start it.
//
// Every property is sent as a string ("%s"): FlightGear prints a number as its property server
// does (10 significant digits for a double, true/false for a bool) and a property without a
// value (one the loaded aircraft lacks) as an empty field, so "no value" is told apart from 0.
// Fields are separated by tabs, which no number holds; a line ends with a newline and one UDP
// datagram carries one line. The first field is a constant, "kivo-" and a hash of the property
// list, so the bridge knows that FlightGear runs the protocol of this map and not of an older
// edit of it.
//
// Plain functions on text; no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/simbridge/sim_backend.h"

namespace kivo::simbridge::fg {

// The properties a map's protocol sends, in order: every variable that is no command (values
// of out items too, so that a write can be confirmed).
std::vector<std::string> protocolProperties(const std::vector<SimVariable>& variables);

// "kivo-" and eight hex digits of a hash of the property list.
std::string protocolSignature(const std::vector<std::string>& properties);

// The protocol file: an output section with the signature and one chunk per property.
std::string protocolFile(const std::vector<std::string>& properties);

// The name that --generic takes (the file is Protocol/<name>.xml): "kivo-" and the map file's
// name without ".map", each character other than a letter, a digit, '-' or '_' as '_'.
std::string protocolName(std::string_view mapFileName);

// One datagram of the generic output.
struct GenericLine {
    enum class Status {
        Ok,              // fields holds one text per property
        OtherProtocol,   // another signature, or not a line of a kivo protocol at all
        WrongFieldCount  // this map's signature with a different number of fields
    };
    Status status = Status::OtherProtocol;
    std::string_view signature;            // the first field as received
    std::size_t fieldCount = 0;            // fields after the signature
    std::vector<std::string_view> fields;  // Ok: one per property, empty when it has no value
};
GenericLine parseGenericLine(std::string_view datagram, std::string_view signature,
                             std::size_t properties);

// The fgfs options that make FlightGear send the map's generic output to the bridge and open
// the telnet port for writes and commands, each channel at the map's rate.
struct FgfsChannels {
    std::string dataFolder;  // holds Protocol/<protocol>.xml (given to fgfs as --data)
    std::string protocol;    // protocolName()
    double rate = 20;        // per second
    std::string bridgeHost;  // where FlightGear sends the generic output
    std::uint16_t genericPort = 5402;
    std::string telnetHost;  // the address FlightGear's telnet server listens on
    std::uint16_t telnetPort = 5401;
};
std::vector<std::string> fgfsOptions(const FgfsChannels& channels);

}  // namespace kivo::simbridge::fg
