#pragma once
// The terminal of the command line: whether a descriptor is one, and one line read from it
// with echo off (passwords). Threads: any, one caller per descriptor at a time.
#include <string>
#include <string_view>

namespace tarvix::terminal {

bool IsTerminal(int fd);

// Writes prompt to outFd, reads one line from inFd with the terminal's echo switched off
// and restores the settings it found, also when the read fails. The line end is not kept
// (a CR before it neither). false on end of input before any line end, on a read error,
// or when inFd is not a terminal.
bool ReadSecretLine(int inFd, int outFd, std::string_view prompt, std::string& line);

// One line from a descriptor that is not a terminal (a pipe): up to the first LF, CR LF
// or the end. false when nothing at all could be read.
bool ReadPlainLine(int fd, std::string& line);

}  // namespace tarvix::terminal
