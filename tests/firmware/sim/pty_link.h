// The simulated board's end of its serial line: a pseudo-terminal whose slave the runtime opens
// as a serial port, published under a fixed path as a symbolic link.
//
// Owned by the harness's one thread. Bytes from the board go out only while a peer has the slave
// open (a closed port drops them, as a USB serial adapter does); the master is in raw mode, so
// the peer sees the bytes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace kivo::boardsim {

class PtyLink {
public:
    explicit PtyLink(std::string linkPath) : linkPath_(std::move(linkPath)) {}
    ~PtyLink() { close(); }
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // A new pseudo-terminal, and the link pointing at its slave. False with `error` set when the
    // system refuses either.
    bool open(std::string& error);
    // Closes the master (the peer reads the end of the line) and removes the link.
    void close();
    bool isOpen() const { return master_ >= 0; }
    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // Whether a peer has the slave open; checked without waiting. Returns true once for each
    // time a peer opened the slave since the last call through `opened`.
    bool peerPresent(bool* opened = nullptr);
    // Bytes the peer wrote, at most `size`; 0 when none.
    std::size_t read(std::uint8_t* data, std::size_t size);
    // Queues bytes for the peer (dropped while no peer has the slave open) and writes what the
    // terminal takes now.
    void write(const std::uint8_t* data, std::size_t size);
    void flush();

private:
    std::string linkPath_;
    std::string slavePath_;
    int master_ = -1;
    bool peer_ = false;
    std::deque<std::uint8_t> out_;
};

}  // namespace kivo::boardsim
