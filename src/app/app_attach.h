#pragma once
// An attach from the window waiting for its stop (app_attach.cpp).
#include <cstdint>
#include <string>

struct AttachState {
    uint64_t doc = 0; // id of the document an attach waits for; 0: none
    int pid = -1;
    std::string exe;
    bool fresh = false; // its document was opened for the attach
};
