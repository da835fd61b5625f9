#pragma once
// The flags of EFLAGS that a user program sees, in bit order: their names,
// bits and the DEBUG-style words for a clear and a set flag.

namespace dis {

struct Flag {
    const char* name;
    int bit;
    const char* long_name;
    const char* key;   // the translated explanation
    const char* clear; // DEBUG-style word; empty where the flag has none (TF)
    const char* set;
};

inline constexpr Flag kFlags[] = {
    { "CF", 0, "Carry Flag", "flag.cf", "NC", "CY" },
    { "PF", 2, "Parity Flag", "flag.pf", "PO", "PE" },
    { "AF", 4, "Auxiliary Carry Flag", "flag.af", "NA", "AC" },
    { "ZF", 6, "Zero Flag", "flag.zf", "NZ", "ZR" },
    { "SF", 7, "Sign Flag", "flag.sf", "PL", "NG" },
    { "TF", 8, "Trap Flag", "flag.tf", "", "" },
    { "IF", 9, "Interrupt Flag", "flag.if", "DI", "EI" },
    { "DF", 10, "Direction Flag", "flag.df", "UP", "DN" },
    { "OF", 11, "Overflow Flag", "flag.of", "NV", "OV" },
};

} // namespace dis
