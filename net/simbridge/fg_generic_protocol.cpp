#include "net/simbridge/fg_generic_protocol.h"

#include <cstdio>

namespace kivo::simbridge::fg {

namespace {

// Property paths may hold any printable character but the blank; these three are XML's.
std::string xmlText(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

}  // namespace

std::vector<std::string> protocolProperties(const std::vector<SimVariable>& variables) {
    std::vector<std::string> properties;
    for (const SimVariable& v : variables)
        if (!v.command) properties.push_back(v.path);
    return properties;
}

std::string protocolSignature(const std::vector<std::string>& properties) {
    // FNV-1a over the paths, each ended by a newline: any change of a path or of the order
    // gives another signature.
    std::uint32_t hash = 2166136261u;
    auto add = [&](unsigned char c) {
        hash ^= c;
        hash *= 16777619u;
    };
    for (const std::string& p : properties) {
        for (unsigned char c : p)
            add(c);
        add('\n');
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", hash);
    return std::string("kivo-") + text;
}

std::string protocolFile(const std::vector<std::string>& properties) {
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        // (An XML comment may not hold two hyphens in a row, so no option is named in it.)
        "<!-- Made by kivo_simbridge from its mapping file: FlightGear's values for the\n"
        "     bridge, one line per frame over UDP. Do not edit: change the map, and the\n"
        "     bridge writes its protocol again when it prints the fgfs options of the map. -->\n"
        "<PropertyList>\n"
        " <generic>\n"
        "  <output>\n"
        "   <line_separator>newline</line_separator>\n"
        "   <var_separator>tab</var_separator>\n"
        "   <chunk><name>map</name><type>string</type><format>%s</format><const>" +
        protocolSignature(properties) + "</const></chunk>\n";
    for (const std::string& p : properties) {
        xml += "   <chunk><type>string</type><format>%s</format><node>" + xmlText(p) +
               "</node></chunk>\n";
    }
    xml +=
        "  </output>\n"
        " </generic>\n"
        "</PropertyList>\n";
    return xml;
}

std::string protocolName(std::string_view mapFileName) {
    if (auto slash = mapFileName.find_last_of('/'); slash != std::string_view::npos)
        mapFileName.remove_prefix(slash + 1);
    if (mapFileName.ends_with(".map")) mapFileName.remove_suffix(4);
    std::string name = "kivo-";
    for (char c : mapFileName) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name;
}

GenericLine parseGenericLine(std::string_view datagram, std::string_view signature,
                             std::size_t properties) {
    GenericLine line;
    if (datagram.ends_with('\n')) datagram.remove_suffix(1);
    if (datagram.ends_with('\r')) datagram.remove_suffix(1);
    std::size_t tab = datagram.find('\t');
    line.signature = datagram.substr(0, tab);
    if (line.signature != signature) return line;
    while (tab != std::string_view::npos) {
        datagram.remove_prefix(tab + 1);
        tab = datagram.find('\t');
        ++line.fieldCount;
        if (line.fields.size() <= properties) line.fields.push_back(datagram.substr(0, tab));
    }
    if (line.fieldCount != properties) {
        line.status = GenericLine::Status::WrongFieldCount;
        line.fields.clear();
        return line;
    }
    line.status = GenericLine::Status::Ok;
    return line;
}

std::vector<std::string> fgfsOptions(const FgfsChannels& c) {
    const std::string hz = rateText(c.rate);
    return {
        "--data=" + c.dataFolder,
        "--generic=socket,out," + hz + "," + c.bridgeHost + "," + std::to_string(c.genericPort) +
            ",udp," + c.protocol,
        "--telnet=socket,bi," + hz + "," + c.telnetHost + "," + std::to_string(c.telnetPort) +
            ",tcp",
    };
}

}  // namespace kivo::simbridge::fg
