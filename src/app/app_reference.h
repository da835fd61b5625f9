#pragma once
// The Reference dialog's state (app_reference.cpp, app_reference_paint.cpp):
// the query, the list it filters and the entry shown.
#include "editor/textfield.h"
#include "x86/ref.h"

#include <vector>

struct RefState {
    TextField q;
    int cat = 0;
    int bits = 64;
    std::vector<ref::Row> rows;
    int sel = -1;
    int top = 0;
    bool center = false; // the next paint scrolls the selected row to the middle
    ref::Entry cur;
    // The detail pane: its scroll, its content's height and its visible height.
    double scroll = 0;
    double content = 0;
    double view_h = 0;
    double list_x = 0, list_w = 0; // the list as last painted, for the wheel

    // The rows of the query and category; the entry shown stays selected
    // when keep_selection and it is among them, else the first entry is.
    void refresh(bool keep_selection);
    // Selects a row that is an entry; centered scrolls it to the middle.
    void select(int row, bool centered);
    // Selects the entry, in its own category when the rows lack it.
    void show(const ref::Entry& e);
};
