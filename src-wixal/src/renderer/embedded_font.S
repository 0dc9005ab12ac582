/* The label font, embedded whole and read-only. */
    .section .rodata.vostrel_font, "a", @progbits
    .balign 16
    .globl vostrel_font_bytes
    .type vostrel_font_bytes, @object
vostrel_font_bytes:
    .incbin VOSTREL_FONT_NAME
vostrel_font_bytes_end:
    .size vostrel_font_bytes, vostrel_font_bytes_end - vostrel_font_bytes

    .balign 8
    .globl vostrel_font_size
    .type vostrel_font_size, @object
vostrel_font_size:
    .quad vostrel_font_bytes_end - vostrel_font_bytes
    .size vostrel_font_size, 8

    .section .note.GNU-stack, "", @progbits
