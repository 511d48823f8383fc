/*
 * Boot code of a new Kelvane floppy image: sector offsets 62..384.
 *
 * The BIOS loads the boot sector to 0000:7C00 and jumps to it; the jump
 * at offset 0 lands on offset 62, where this file starts. The code tells
 * the user that the disk holds no system and tries to start the first
 * hard disk instead, by reading its first sector to 0000:7C00 and jumping
 * there. Because that read overwrites the place we were loaded to, the
 * code first moves itself 512 bytes up, to linear 0x7E00.
 *
 * Build (the table in boot_code.cpp is made from the result, see
 * tests/boot/regen_table.sh):
 *     as --32 -o boot_code.o boot_code.S
 *     objcopy -O binary -j .text boot_code.o boot_code.bin
 *
 * Only C-style comments are used, so the file reads the same whether it
 * goes through the C preprocessor or straight to the assembler.
 *
 * Addressing: the assembler sees this file's first byte as section offset
 * 0, which is sector offset 62. Every absolute address the code needs is
 * therefore written as (label - sector) plus a segment-dependent bias,
 * where `sector` stands for sector offset 0. Relative jumps and calls need
 * no such care; they work wherever the bytes sit.
 *
 * Only 8086 instructions are used: the disk may meet very old machines.
 */

        .code16
        .text

        .set CODE_AT,     62    /* where the boot jump at offset 0 lands */
        .set MOVED_AT,    100   /* first byte run from the moved copy */
        .set PRINT_AT,    165   /* fixed place of the print routine */
        .set MSG1_AT,     180
        .set NOTICE_LEN,  96
        .set MSG2_AT,     318
        .set END_AT,      385   /* one past message 2's 0 byte */

        /*
         * Segment 0x07B0 has its base 0x100 below 0x7C00, and 0x07D0 has
         * its base 0x100 below 0x7E00. With either one, sector offset N of
         * the copy it covers is addressed as N + 0x100, which keeps the
         * two sides of the move and the message pointers in one scheme.
         */
        .set LOAD_SEG,    0x07B0
        .set MOVED_SEG,   0x07D0
        .set BIAS,        0x100

        .set HD_DRIVE,    0x80
        .set BOOT_SIG,    0xAA55

sector = . - CODE_AT

/*
 * ---- runs at 0000:7C3E, in the sector as the BIOS loaded it ----------
 * Nothing here depends on CS, so a BIOS that enters at 07C0:0000 rather
 * than 0000:7C00 is served just as well; the far return below sets CS.
 */
start:
        cli                     /* no interrupt may use a half-set stack */
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $0x7C00, %sp    /* stack grows down below the sector */

        mov     $LOAD_SEG, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     $BIAS, %si              /* 07B0:0100 = 0000:7C00 */
        mov     $BIAS + 0x200, %di      /* 07B0:0300 = 0000:7E00 */
        mov     %si, %cx                /* 0x100 words: the whole sector */
        cld
        rep movsw

        /*
         * 0x07B0 + 0x20 = 0x07D0; adding to AL alone is one byte shorter
         * than loading AX, and this part has exactly 38 bytes to fit in.
         */
        add     $(MOVED_SEG - LOAD_SEG), %al
        push    %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     $(moved - sector + BIAS), %ax
        push    %ax
        lret                    /* to 07D0:0164 = linear 7E64 */

        .if (. - sector) - MOVED_AT
        .error "the code before the move does not end at sector offset 100"
        .endif

/* ---- runs at 07D0:0164 and up, in the copy at linear 0x7E00 ---------- */
moved:
        sti
        mov     $(msg1 - sector + BIAS), %si
        call    print

        /*
         * The far address of the hard disk's boot sector goes on the
         * stack first, so one lret both starts it and leaves SS:SP as the
         * BIOS would: 0000:7C00.
         */
        xor     %ax, %ax
        push    %ax
        mov     $0x7C00, %bx
        push    %bx
        mov     %ax, %es                /* ES:BX = 0000:7C00 */
        mov     $0x0201, %ax            /* read, 1 sector */
        mov     $0x0001, %cx            /* cylinder 0, sector 1 */
        mov     $HD_DRIVE, %dx          /* head 0; DL stays 0x80 for it */
        int     $0x13
        jc      no_disk
        cmpw    $BOOT_SIG, %es:0x7DFE
        jne     no_disk
        lret                            /* DL = 0x80, as the BIOS gives */

no_disk:
        mov     $(msg2 - sector + BIAS), %si
        call    print

        /* Drop keys pressed before the message, then wait for a new one. */
flush:
        mov     $0x01, %ah
        int     $0x16
        jz      wait_key
        mov     $0x00, %ah
        int     $0x16
        jmp     flush
wait_key:
        mov     $0x00, %ah
        int     $0x16

        xor     %dx, %dx                /* drive 0, head 0 */
        int     $0x19                   /* start the boot over */

        /* .org fails to assemble if the code above grew past offset 165. */
        .org    PRINT_AT - CODE_AT, 0x90

/*
 * Print the 0-terminated string at DS:SI with the BIOS teletype call.
 * SI lives across int 0x10, so it carries the position; BH = 0 picks
 * display page 0. Other code relies on this routine sitting at sector
 * offset 165.
 */
print:
        cld
        xor     %bx, %bx
print_next:
        lodsb
        or      %al, %al
        jz      print_done
        mov     $0x0E, %ah
        int     $0x10
        jmp     print_next
print_done:
        ret

        .org    MSG1_AT - CODE_AT, 0x90

/*
 * Message 1: a notice of exactly 96 printable bytes, then the line the
 * user sees when the floppy has no system. The messages keep fixed
 * offsets in every image the program writes, so their lengths are
 * checked here rather than left to chance.
 */
msg1:
        .ascii  "Kelvane blank floppy image - this disk holds no operating system. "
        .ascii  "                              "
notice_end:
        .if (notice_end - msg1) - NOTICE_LEN
        .error "the notice in message 1 must be exactly 96 bytes"
        .endif
        .ascii  "\n\rNo Systemdisk. Booting from harddisk.\n\r"
        .byte   0
        .if (. - msg1) - (MSG2_AT - MSG1_AT)
        .error "message 1 does not end just before sector offset 318"
        .endif

msg2:
        .ascii  "Cannot load from harddisk.\n\r"
        .ascii  "Insert Systemdisk and press any key.\n\r"
        .byte   0
        .if (. - msg1) - (END_AT - MSG1_AT)
        .error "message 2 does not end at sector offset 384"
        .endif
