; A position-independent program with thread-local data that has a name at
; its end, two names at one address, a word that points into the middle of
; a string, a name at the end of the data where the zeroed data starts, and
; an instruction whose text fills its column exactly.
bits 64
global _start, first, second, tv, tls_end, data_end
section .text
_start:
    mov dword [rax+rbx*4+0x12345678], 0x1234
    mov rsi, [rel second]
    mov rax, [rel tv wrt ..gottpoff]
    mov eax, [fs:rax]
    mov [rel buf], eax
    mov eax, 60
    xor edi, edi
    syscall
section .tdata
tv: dd 7
tls_end:
section .data
msg: db "hello, world", 10
first:
second: dq msg + 7
align 4, db 0
    dd 5
data_end:
section .bss
buf: resd 4
