; A position-independent program that reads the upper half of a pointer
; slot: the operand names the slot and the distance into it.
bits 64
global _start
section .text
_start:
    mov eax, [rel slot + 4]
    mov rsi, [rel slot]
    mov eax, 60
    xor edi, edi
    syscall
section .data
msg: db "hello", 10
slot: dq msg
