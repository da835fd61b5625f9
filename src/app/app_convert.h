#pragma once
// The number converter's state (app_convert.cpp).
#include "editor/textfield.h"

#include <string>

struct ConverterState {
    TextField field;
    // What the converter says instead of rows: why the field is no number
    // it can show, empty when it is one or the field is empty.
    std::string message() const;
};
