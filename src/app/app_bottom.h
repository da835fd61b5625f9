#pragma once
// The bottom pane's state (app_bottom.cpp): the messages, the program's
// output and input, the console's input, and where each list is scrolled.
#include "editor/textfield.h"

#include <string>
#include <utility>
#include <vector>

struct BottomState {
    std::vector<std::pair<std::string, int>> msgs; // text and kind
    std::vector<int> msg_line_of;                  // source line of each message, 0 for none
    std::vector<std::pair<std::string, int>> prog; // the program's lines and their kinds
    std::string prog_partial;                      // its last line while no newline ended it
    TextField prog_in;
    TextField con_in;
    // The first row shown of each list, and whether it follows new rows.
    int msgs_top = 0, prog_top = 0, con_top = 0;
    bool msgs_follow = true, prog_follow = true, con_follow = true;
    int con_seen = -1;
};
