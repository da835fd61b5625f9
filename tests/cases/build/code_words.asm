; The source's own errors, worded like what the build reports as missing.
%error missing:nasm
%error missing:lib:m
