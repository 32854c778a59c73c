/* The functions of libcrypto, as stubs that load it at the first call (core/lazy_libraries.h).
   Each stub jumps through a slot of its own; an empty slot sends the call to the resolver, which
   loads the library, fills the slot with the function's address and jumps there with the caller's
   arguments as they came (registers and stack alike), so the function returns straight to the
   caller. x86-64 System V only; elsewhere the build links libcrypto directly.

   Each routine carries unwind directives, so that a debugger or a backtrace can walk through it,
   and starts with endbr64, and the object is marked for indirect branch tracking and shadow
   stacks (the note at the end): linking it keeps a program built with -fcf-protection marked. */

#include "core/lazy_libraries.h"

    .text
    .p2align 4
    .type zt_lazy_resolve_and_jump, @function
/* r10: the slot, r11: the function's name. Entered by a jump from a stub, so the stack holds the
   caller's return address and is 8 bytes off a 16-byte boundary, as at a function's entry. */
zt_lazy_resolve_and_jump:
    .cfi_startproc
    endbr64
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbp, 0
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    /* The argument registers, and rax, which holds the vector-register count of a variadic call. */
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    subq $136, %rsp
    movdqa %xmm0, 0(%rsp)
    movdqa %xmm1, 16(%rsp)
    movdqa %xmm2, 32(%rsp)
    movdqa %xmm3, 48(%rsp)
    movdqa %xmm4, 64(%rsp)
    movdqa %xmm5, 80(%rsp)
    movdqa %xmm6, 96(%rsp)
    movdqa %xmm7, 112(%rsp)
    movq %r10, %rdi
    movq %r11, %rsi
    call ztLazyResolve@PLT
    movq %rax, %r11
    movdqa 0(%rsp), %xmm0
    movdqa 16(%rsp), %xmm1
    movdqa 32(%rsp), %xmm2
    movdqa 48(%rsp), %xmm3
    movdqa 64(%rsp), %xmm4
    movdqa 80(%rsp), %xmm5
    movdqa 96(%rsp), %xmm6
    movdqa 112(%rsp), %xmm7
    addq $136, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %rbp
    .cfi_def_cfa %rsp, 8
    .cfi_restore %rbp
    jmp *%r11
    .cfi_endproc
    .size zt_lazy_resolve_and_jump, . - zt_lazy_resolve_and_jump

/* A stub moves no stack pointer: the frame at its entry (the return address at the top) holds
   throughout. */
#define ZT_LAZY_FUNCTION(library, name)                     \
    .pushsection .bss.zt_lazy_slots, "aw", @nobits;         \
    .p2align 3;                                             \
    .Lslot_##name: .zero 8;                                 \
    .popsection;                                            \
    .pushsection .rodata.zt_lazy_names, "a", @progbits;     \
    .Lname_##name: .byte ZT_LAZY_LIBRARY_##library;         \
    .asciz #name;                                           \
    .popsection;                                            \
    .globl name;                                            \
    .type name, @function;                                  \
    .p2align 4;                                             \
    name:                                                   \
    .cfi_startproc;                                         \
    endbr64;                                                \
    movq .Lslot_##name(%rip), %r11;                         \
    testq %r11, %r11;                                       \
    jz 1f;                                                  \
    jmp *%r11;                                              \
    1: leaq .Lslot_##name(%rip), %r10;                      \
    leaq .Lname_##name(%rip), %r11;                         \
    jmp zt_lazy_resolve_and_jump;                           \
    .cfi_endproc;                                           \
    .size name, . - name;

#include "core/lazy_functions.inc"

/* GNU_PROPERTY_X86_FEATURE_1_AND: IBT (1) and SHSTK (2). */
    .section .note.gnu.property, "a"
    .p2align 3
    .long 4
    .long 16
    .long 5
    .asciz "GNU"
    .long 0xc0000002
    .long 4
    .long 3
    .p2align 3

    .section .note.GNU-stack, "", @progbits
