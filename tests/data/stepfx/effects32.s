; The step effects of a 32-bit program: its pushes are four bytes wide and
; a failing system call leaves a negative eax.
section .text
global _start, s_push, s_pushf, s_close
_start:
    mov dword [esp-4], 0x41414141
    mov ebx, 0x11223388
s_push:
    push ebx
    pop ebx
s_pushf:
    pushf
    popf
    mov eax, 6              ; close
    mov ebx, -1
s_close:
    int 0x80
    mov eax, 1
    xor ebx, ebx
    int 0x80
