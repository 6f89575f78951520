// The simulated bus cards of kivo_bussim and the text forms they are given in: a card as
// "ADDRESS,KIND[,NET[,SIGNATURE]]" on the command line or as "ADDRESS KIND [NET [SIGNATURE]]" in
// a card file, and the input lines typed on standard input. Plain C++ so that tests read it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::bussim {

struct SimCard {
    std::uint16_t address = 0;
    std::uint8_t kind = 0;
    std::uint8_t net = 0;
    std::uint16_t signature = 0;
    bool silent = false;  // neither announces nor reports alive
};

// One card from its fields (blank- or comma-separated). Missing net and signature take
// defaultNet and defaultSignature. On error returns nullopt and sets error.
std::optional<SimCard> parseCard(std::string_view text, int defaultNet,
                                 std::uint16_t defaultSignature, std::string& error);

// A card file: one card per line, "#" starts a comment. Errors name the file and the line.
bool readCardFile(const std::string& fileName, int defaultNet, std::vector<SimCard>& cards,
                  std::string& error);

// A command typed on standard input.
struct SimCommand {
    enum class Verb { Input, Silent, Wake, Announce, List, Quit, Help, Empty } verb = Verb::Empty;
    std::uint16_t address = 0;
    std::array<std::uint8_t, 8> data{};
};

// "input ADDRESS b0 ... b7" (hex bytes, blank-separated or run together; missing bytes are 0),
// "silent ADDRESS", "wake ADDRESS", "announce", "list", "help", "quit".
std::optional<SimCommand> parseCommand(std::string_view line, std::string& error);

// "FE 00 01 ..." for printing.
std::string hexBytes(const std::uint8_t* data, std::size_t size);

}  // namespace kivo::bussim
