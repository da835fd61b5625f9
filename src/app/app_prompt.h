#pragma once
// The generic dialogs' state (app_prompt.cpp, painted by app_dialogs.cpp):
// the message, prompt or confirmation shown and the ones waiting their turn.
#include "editor/textfield.h"

#include <functional>
#include <string>
#include <vector>

// The dialog the window shows over everything, one at a time.
enum class Modal : int { None, Message, Prompt, Confirm, Language, About, Reference, Crash, Settings, License, Convert, Link };

// One button of a message or confirmation; its action runs after the
// dialog has closed, so it may open the next one.
struct DlgButton {
    std::string label;
    std::function<void()> act;
    bool primary = false;
};

// A generic dialog asked for while another one is open: it waits its
// turn with its continuation instead of replacing the open one.
struct PendingDlg {
    Modal kind = Modal::None;
    std::string title, text, label, initial;
    std::function<void(const std::string&)> ok;
    // Asked before ok: a non-empty answer says what is wrong with the
    // text, under the field, and the prompt stays open.
    std::function<std::string(const std::string&)> check;
    std::vector<DlgButton> buttons;
    bool path = false; // the path prompt standing for a file dialog
};

struct DialogState {
    std::string title, text, label;
    TextField field;
    std::function<void(const std::string&)> ok;
    std::function<std::string(const std::string&)> check;
    std::string error; // what is wrong with the prompt's text, shown under it
    std::vector<DlgButton> buttons;
    std::vector<PendingDlg> queue;
    std::string crash_text;
    bool path_prompt = false; // the open prompt stands for a file dialog
};
