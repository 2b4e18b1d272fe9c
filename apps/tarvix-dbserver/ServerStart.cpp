/*
 * Readies a base for a server with nobody at the screen. Settings are looked up in a copy of the
 * file held in memory, questions are answered from the start options, and the base is opened,
 * matched to the workshop schema and returned with its client. The client is built on the opened
 * base and is given a raw pointer to it, so it has to be destroyed first.
 */
#include "ServerStart.h"

#include "tables/Database.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::dbserverapp {

ReadOnlyConfig::ReadOnlyConfig(const FileSystem& fs, std::string path) { fs.ReadAll(path, &bytes_); }

std::string ReadOnlyConfig::Text(std::string_view key) const {
    std::size_t pos = 0;
    while (pos < bytes_.size()) {
        std::size_t end = bytes_.find('\n', pos);
        if (end == std::string::npos) end = bytes_.size();
        std::string_view line(bytes_.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The space after the key is part of the match: for key "Port" the line "Port 5" gives
        // "5", while "Ports 5" is passed over. The first match wins.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ')
            return std::string(line.substr(key.size() + 1));
        pos = end + 1;
    }
    return {};
}

void ServerPrompter::Message(std::string_view text, MsgIcon, std::string_view, bool, bool) {
    log_(text);
    std::cerr << text << "\n";
}

bool ServerPrompter::AskYesNo(std::string_view text, std::string_view) {
    bool yes = extend_;
    // These two questions are known by their wording, so a changed text falls back to the --extend
    // answer.
    if (text.find("Откатиться к резервной копии?") != std::string_view::npos) yes = true;
    else if (text.find("Создать новую базу?") != std::string_view::npos) yes = create_;
    std::string line(text);
    line += yes ? " [да]" : " [нет]";
    log_(line);
    std::cerr << line << "\n";
    return yes;
}

ServerBase OpenServerBase(const db::BaseOptions& options, Prompter& prompter, const std::function<void()>& opened) {
    ServerBase s;
    s.base = std::make_unique<db::BaseFile>(options);
    s.base->Open();
    opened();
    s.client = std::make_unique<db::DbClient>(s.base.get(), &prompter);
    db::Dispatcher& engine = *s.client->Engine();
    // The schema's requests run as session 0, which a server otherwise never has.
    engine.CreateSession(0);
    {
        // The inner scope destroys this Database before session 0, in which it works, is ended.
        tables::Database database(*s.client, &prompter, s.base.get());
        database.OpenDatabase([](tables::Schema& schema, std::vector<tables::ListDef>& lists) {
            return workshop::BuildWorkshopSchema(schema, lists, 0);
        });
    }
    engine.EndSession(0);
    return s;
}

}  // namespace tarvix::dbserverapp
