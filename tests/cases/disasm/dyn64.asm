; Calls into the C library through the PLT, linked by ld.
bits 64
default rel
global _start
extern puts, exit, environ
section .text
_start:
    lea rdi, [msg]
    call puts wrt ..plt
    mov rax, [rel environ wrt ..gotpc]
    xor edi, edi
    call exit wrt ..plt
section .rodata
msg: db "hi", 0
