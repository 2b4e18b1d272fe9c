#pragma once
// The command table of tarvix-db. A command is a function in its own source file that
// registers itself with a static ToolCommand object:
//
//     static int Run(ToolContext& ctx) { ... return 0; }
//     static const ToolCommand kCmd{"name", "name ARGS  what it does", Run};
//
// Exit codes: 0 success, 1 failure (message on ctx.err), 2 usage error.
#include <iostream>
#include <string>
#include <vector>

#include "db/BaseFile.h"
#include "platform/Prompter.h"

namespace tarvix::dbtool {

// The terminal's prompter: messages go to the error stream; questions are answered with
// the --yes option (default No, the safe answer of every question the engine asks).
class TerminalPrompter final : public Prompter {
public:
    TerminalPrompter(std::ostream& err, bool yes) : err_(err), yes_(yes) {}
    void Message(std::string_view text, MsgIcon, std::string_view = {}, bool = false, bool = false) override {
        err_ << text << "\n";
        printed_.emplace_back(text);
    }
    // Whether text has been printed already, alone or inside a longer message (so a
    // failure on the screen is not printed twice).
    bool Printed(std::string_view text) const {
        for (const std::string& p : printed_)
            if (p.find(text) != std::string::npos) return true;
        return false;
    }
    bool AskYesNo(std::string_view text, std::string_view caption = {}) override {
        err_ << (caption.empty() ? "" : std::string(caption) + ": ") << text << (yes_ ? " [да]\n" : " [нет]\n");
        return yes_;
    }
    bool WaitForLink(std::string_view, const std::function<bool()>&, int) override { return false; }
    // A command's own --yes.
    void SetYes(bool yes) { yes_ = yes; }

private:
    std::ostream& err_;
    bool yes_;
    std::vector<std::string> printed_;
};

struct ToolContext {
    std::string dir;                 // program directory, with a trailing '/'
    std::vector<std::string> args;   // the command's arguments
    bool yes = false;                // --yes: answer the engine's questions with Yes
    std::string server;              // --server HOST[:PORT]: the command runs on a database server
    std::string user;                // --user NAME: who logs in there
    bool serverBase = false;         // --server-base: the directory is a server's (BASE.BD)
    std::ostream& out;
    std::ostream& err;
    TerminalPrompter prompter;

    ToolContext(std::ostream& o, std::ostream& e, bool y) : yes(y), out(o), err(e), prompter(e, y) {}
    std::string BasePath() const { return dir + (serverBase ? "BASE.BD" : db::kLocalBaseFileName); }
    // Engine options for this directory; the base is never created unless allowCreate.
    db::BaseOptions Options(bool allowCreate = false);
};

using CommandFn = int (*)(ToolContext&);

struct ToolCommand {
    ToolCommand(const char* name, const char* usage, CommandFn run);
    const char* name;
    const char* usage;
    CommandFn run;
};

const std::vector<const ToolCommand*>& Commands();

// The commands that run on a database server (--server): ping, exec, requests, dump.
// Returns the exit code; 2 for a command that does not run there.
int RunOnServer(ToolContext& ctx, const std::string& name);
// Runs the local command of that name (2 with the usage when there is none).
int FindAndRun(ToolContext& ctx, const std::string& name);

}  // namespace tarvix::dbtool
