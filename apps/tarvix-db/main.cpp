// tarvix-db [--dir DIR] [--yes] COMMAND [ARGS]: the workshop database from a terminal.
#include <algorithm>
#include <cstring>

#include "DbTool.h"
#include "platform/Files.h"

namespace tarvix::dbtool {

namespace {
// A function-local static is built on first use, so ToolCommand objects in other files can
// register during static initialisation in whatever order the files start.
std::vector<const ToolCommand*>& Table() {
    static std::vector<const ToolCommand*> t;
    return t;
}
}  // namespace

ToolCommand::ToolCommand(const char* n, const char* u, CommandFn r) : name(n), usage(u), run(r) {
    // Only the address is kept, so a command must live as long as the table, as a namespace-scope
    // object does.
    Table().push_back(this);
}

const std::vector<const ToolCommand*>& Commands() {
    auto& t = Table();
    std::sort(t.begin(), t.end(), [](const ToolCommand* a, const ToolCommand* b) { return std::strcmp(a->name, b->name) < 0; });
    return t;
}

db::BaseOptions ToolContext::Options(bool allowCreate) {
    db::BaseOptions o;
    o.dir = dir;
    o.prompter = &prompter;
    o.allowCreate = allowCreate;
    o.serverFiles = serverBase;
    // The lambda holds a pointer to this context, so it must not be called after the context is
    // gone. Setting TARVIX_DB_LOG to an empty value is enough to turn the lines on.
    o.log = [this](std::string_view line) {
        if (std::getenv("TARVIX_DB_LOG")) err << line << "\n";
    };
    return o;
}

}  // namespace tarvix::dbtool

namespace {
int Usage(std::ostream& os);
}

int tarvix::dbtool::FindAndRun(ToolContext& ctx, const std::string& name) {
    for (const auto* c : Commands()) {
        if (name != c->name) continue;
        try {
            return c->run(ctx);
        } catch (const std::exception& e) {
            // The prompter may have shown this text already; asking it first keeps one failure
            // from being reported twice. The exit code is 1 either way.
            if (!ctx.prompter.Printed(e.what())) std::cerr << "tarvix-db: " << e.what() << "\n";
            return 1;
        }
    }
    std::cerr << "tarvix-db: unknown command " << name << "\n";
    return Usage(std::cerr);
}

namespace {
int Usage(std::ostream& os) {
    os << "usage: tarvix-db [--dir DIR] [--yes] [--server-base] COMMAND [ARGS]\n"
          "       tarvix-db --server HOST[:PORT] --user NAME ping|exec|requests|dump ...\n"
          "         (the password from TARVIX_PASSWORD or the terminal)\n\ncommands:\n";
    for (const auto* c : tarvix::dbtool::Commands()) os << "  " << c->usage << "\n";
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    using namespace tarvix::dbtool;
    std::string dir;
    bool yes = false, serverBase = false;
    std::string server, user;
    int i = 1;
    // Options end at the first word that is not one: in "--yes users list --x" the loop stops at
    // users and the rest goes to the command. The comma in the help branch prints the usage yet
    // returns 0, not 2.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--yes") yes = true;
        else if (a == "--server" && i + 1 < argc) server = argv[++i];
        else if (a == "--user" && i + 1 < argc) user = argv[++i];
        else if (a == "--server-base") serverBase = true;
        else if (a == "--help" || a == "-h") return Usage(std::cout), 0;
        else break;
    }
    if (i >= argc) return Usage(std::cerr);
    // The program directory is the user's to make: a mistyped path is not created.
    if (!dir.empty() && !tarvix::files::IsDirectory(dir)) {
        std::cerr << "tarvix-db: --dir " << dir << ": no such folder (create it first)\n";
        return 1;
    }
    ToolContext ctx(std::cout, std::cerr, yes);
    ctx.dir = dir.empty() ? tarvix::files::ProgramDir() : dir;
    // File names are added straight onto dir, as Users does with tarvix.cfg, so it has to end in a
    // slash.
    if (!ctx.dir.empty() && ctx.dir.back() != '/') ctx.dir += '/';
    ctx.server = server;
    ctx.user = user;
    ctx.serverBase = serverBase;
    std::string name = argv[i++];
    for (; i < argc; ++i) ctx.args.emplace_back(argv[i]);
    if (!server.empty()) {
        // The catch in FindAndRun does not cover this direct call, so an exception is turned into
        // exit code 1 here.
        try {
            return RunOnServer(ctx, name);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    return FindAndRun(ctx, name);
}
