#pragma once
// Building blocks of the menus' rows: the label is looked up once, when the
// menu opens, so a row shows the language of that moment.
#include "app/app.h"
#include "base/l10n.h"

#include <string>
#include <utility>

namespace menu_rows {

inline App::MenuItem item(const std::string& label, const char* shortcut, std::function<void()> act,
                          bool enabled = true)
{
    App::MenuItem m;
    m.label = label;
    m.shortcut = shortcut;
    m.act = std::move(act);
    m.enabled = enabled;
    return m;
}

inline App::MenuItem row(const char* key, const char* shortcut, std::function<void()> act, bool enabled = true)
{
    return item(L10n::tr(key), shortcut, std::move(act), enabled);
}

// A command's row: its label and shortcut from the command table; the
// action and state are the table's unless the menu gives its own (a row
// that holds what was under the pointer, or a state of that menu).
inline App::MenuItem command(commands::Id id, std::function<void()> act, bool enabled = true,
                             commands::Label which = commands::Label::Usual)
{
    return row(commands::label(id, which), commands::shortcut(id).c_str(), std::move(act), enabled);
}

// A command's row on one word, shown after its label.
inline App::MenuItem command_on(commands::Id id, const std::string& word, std::function<void()> act)
{
    return item(L10n::tr(commands::find(id).label) + "   " + L10n::isolate(word), commands::shortcut(id).c_str(),
                std::move(act));
}

inline App::MenuItem command(App& a, commands::Id id)
{
    const commands::Command& c = commands::find(id);
    return command(id, [&a, run = c.run] { run(a); }, commands::enabled(c, a));
}

// The comment row hands the editor the command's own key, so the row
// does what the key does.
inline void comment_lines(Editor& e)
{
    e.key(commands::keysym(commands::Id::Comment));
}

// A choice shown with a check mark, or with a dot when it is one of several.
enum class Mark { Check, Dot };
inline App::MenuItem choice(const char* key, bool checked, Mark mark, std::function<void()> act)
{
    App::MenuItem m = row(key, "", std::move(act));
    m.checked = checked;
    m.radio = mark == Mark::Dot;
    return m;
}

inline App::MenuItem separator()
{
    App::MenuItem m;
    m.separator = true;
    return m;
}

} // namespace menu_rows
