#pragma once
// Everything core code asks or tells the user goes through a Prompter: the GUI shows Qt
// dialogs, the command line answers from its options, tests use ScriptedPrompter.
//
// Texts are UTF-8. Threads: a Prompter is called only from the thread that owns the user
// interface; code that may run on a worker thread (the acquisition thread, recovery paths)
// must not call it, and reports through return values and the link's last error text.
#include <functional>
#include <string>
#include <string_view>

namespace tarvix {

enum class MsgIcon { Information, Warning, Error, Question };

class Prompter {
public:
    virtual ~Prompter() = default;

    // A message box with one OK button. caption empty = the application's caption
    // ("ТАРВИКС"). beep: sound the warning beep first. systemModal: the box of warnings.
    virtual void Message(std::string_view text, MsgIcon icon, std::string_view caption = {},
                         bool beep = false, bool systemModal = false) = 0;

    // A Yes/No question with the question icon, No preselected. true = Yes.
    virtual bool AskYesNo(std::string_view text, std::string_view caption = {}) = 0;

    // An OK/Cancel question (question icon, beep first). true = OK. Without a box of its
    // own a prompter asks it as Yes/No.
    virtual bool AskOkCancel(std::string_view text, std::string_view caption = {}) {
        return AskYesNo(text, caption);
    }

    // The busy cursor around a blocking operation (nestable).
    virtual void BeginWait() {}
    virtual void EndWait() {}

    // The modal wait-for-link dialog: shows text, calls probe every periodMs until probe
    // returns true (then returns true) or the user cancels (returns false). The probe runs on
    // the calling (user-interface) thread.
    virtual bool WaitForLink(std::string_view text, const std::function<bool()>& probe,
                             int periodMs) = 0;
};

// Keeps the wait cursor for the lifetime of the object.
class WaitCursor {
public:
    explicit WaitCursor(Prompter* p) : p_(p) { if (p_) p_->BeginWait(); }
    ~WaitCursor() { if (p_) p_->EndWait(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    Prompter* p_;
};

}  // namespace tarvix
