#pragma once
// What tarvix-dbserver needs before it listens: the read-only view of the configuration of
// its directory, the prompter of a program without a user at the screen, and the base
// opened in server mode with the workshop tables checked (created with --init, extended
// with --extend).
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "db/BaseFile.h"
#include "db/Client.h"
#include "platform/FileSystem.h"
#include "platform/Prompter.h"

namespace tarvix::dbserverapp {

// Text keys of DIR/tarvix.cfg, read without ever writing the file (the workstation's own
// reader writes a default for a missing key; the server must not touch its settings).
class ReadOnlyConfig {
public:
    ReadOnlyConfig(const FileSystem& fs, std::string path);
    std::string Text(std::string_view key) const;  // "" when missing

private:
    std::string bytes_;
};

// No one answers at the server: every text goes to the log and to standard error, and a
// question is answered as the start options say (roll back to the backup: always; create a
// base: --init; extend a table: --extend).
class ServerPrompter final : public Prompter {
public:
    ServerPrompter(std::function<void(std::string_view)> log, bool create, bool extend)
        : log_(std::move(log)), create_(create), extend_(extend) {}
    void Message(std::string_view text, MsgIcon, std::string_view = {}, bool = false, bool = false) override;
    bool AskYesNo(std::string_view text, std::string_view caption = {}) override;
    bool WaitForLink(std::string_view, const std::function<bool()>&, int) override { return false; }

private:
    std::function<void(std::string_view)> log_;
    bool create_, extend_;
};

struct ServerBase {
    std::unique_ptr<db::BaseFile> base;
    std::unique_ptr<db::DbClient> client;  // holds the engine the sessions use
};

// Opens DIR/BASE.BD in server mode and matches the workshop schema in a session of its
// own, ended before any connection. Raises the fatal error on failure.
// opened runs once the file is open and checked (before the schema step).
ServerBase OpenServerBase(const db::BaseOptions& options, Prompter& prompter, const std::function<void()>& opened);

}  // namespace tarvix::dbserverapp
