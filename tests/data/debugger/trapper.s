; Sleeps 10 ms and raises SIGTRAP with its own int3 until its handler has
; counted one; exits with the number of int3 it ran, 1 when the first
; reached the handler.
section .data
count:  dq 0
act:    dq on_trap                 ; handler
        dq 0x04000004              ; SA_RESTORER | SA_SIGINFO
        dq restorer
        dq 0                       ; mask
pause:  dq 0, 10000000
section .text
global _start
_start:
    mov eax, 13                    ; rt_sigaction(SIGTRAP, &act, 0, 8)
    mov edi, 5
    lea rsi, [rel act]
    xor edx, edx
    mov r10d, 8
    syscall
    xor r12d, r12d
again:
    mov eax, 35                    ; nanosleep
    lea rdi, [rel pause]
    xor esi, esi
    syscall
    inc r12
    int3
    cmp qword [rel count], 0
    je again
    mov rdi, r12
    mov eax, 60
    syscall
on_trap:
    inc qword [rel count]
    ret
restorer:
    mov eax, 15                    ; rt_sigreturn
    syscall
