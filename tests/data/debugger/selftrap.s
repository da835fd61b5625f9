; Counts the SIGTRAPs it raises itself and exits with the count: 20 int3,
; 20 steps of its own trap flag (set with popf, cleared again by the
; handler in the saved flags) and one SIGTRAP it sends itself: 41.
section .data
count:  dq 0
act:    dq on_trap                 ; handler
        dq 0x04000004              ; SA_RESTORER | SA_SIGINFO
        dq restorer
        dq 0                       ; mask
section .text
global _start, on_trap, int3_site, flag_site, done
_start:
    mov eax, 13                    ; rt_sigaction(SIGTRAP, &act, 0, 8)
    mov edi, 5
    lea rsi, [rel act]
    xor edx, edx
    mov r10d, 8
    syscall
    mov ecx, 20
int3_site:
    int3
    dec ecx
    jnz int3_site
    mov ecx, 20
flag_site:
    pushfq
    or qword [rsp], 0x100
    popfq
    nop                            ; the trap comes after this one
    dec ecx
    jnz flag_site
    mov eax, 39                    ; getpid
    syscall
    mov edi, eax
    mov esi, 5
    mov eax, 62                    ; kill(self, SIGTRAP)
    syscall
done:
    mov rdi, [rel count]
    mov eax, 60
    syscall
on_trap:                           ; rdx: the ucontext, its saved flags at 176
    inc qword [rel count]
    and qword [rdx + 176], ~0x100
    ret
restorer:
    mov eax, 15                    ; rt_sigreturn
    syscall
