; Several names at one address: the program's own label is shown before the
; names the linker gives every program (buf shares its address with
; __bss_start and _edata, which the symbol table lists around it; entry with
; _start), and of two own labels the first.
bits 64
global _start
global entry
global buf

section .text
_start:
entry:
    lea rsi, [rel buf]
    mov byte [rsi], 'A'
again:
repeat:
    dec byte [rel buf]
    jnz again
    mov eax, 60
    xor edi, edi
    syscall

section .bss
buf:    resb 16
