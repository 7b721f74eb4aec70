// The APU's boot program, mapped at $FFC0-$FFFF after reset. It speaks the
// console's documented upload protocol:
//   - it sets SP, clears direct page $01-$EF, shows $AA/$BB on ports 0/1 and
//     waits for $CC on port 0;
//   - a command (the $CC kick, or later any port-0 value that is neither the
//     last echo nor the next data index) takes the address from ports 2/3;
//     with port 1 non-zero a block follows, with port 1 = 0 the address is
//     the entry point and the program jumps there. Every command is echoed
//     on port 0;
//   - block data: the CPU puts a byte on port 1 and its index (0, 1, 2 ...)
//     on port 0; the byte goes to address + index and the index is echoed.
// Register use: $00/$01 destination pointer, X the last echoed value, Y the
// next expected index. Entering at $FFC0 again restarts the handshake.
#include "hw/apu.h"

const uint8_t kApuBootRom[64] = {
    0xCD, 0xEF,        // FFC0  MOV X,#$EF
    0xBD,              // FFC2  MOV SP,X
    0xE8, 0x00,        // FFC3  MOV A,#$00
    0xC6,              // FFC5  clear: MOV (X),A
    0x1D,              // FFC6  DEC X
    0xD0, 0xFC,        // FFC7  BNE clear
    0x8F, 0xAA, 0xF4,  // FFC9  MOV $F4,#$AA        ; ready signature
    0x8F, 0xBB, 0xF5,  // FFCC  MOV $F5,#$BB
    0x78, 0xCC, 0xF4,  // FFCF  kick: CMP $F4,#$CC
    0xD0, 0xFB,        // FFD2  BNE kick
    0xBA, 0xF6,        // FFD4  cmd: MOVW YA,$F6     ; address from ports 2/3
    0xDA, 0x00,        // FFD6  MOVW $00,YA
    0x8D, 0x00,        // FFD8  MOV Y,#$00          ; first index of a block
    0xF8, 0xF4,        // FFDA  MOV X,$F4           ; the command value
    0xE4, 0xF5,        // FFDC  MOV A,$F5           ; 0: jump to the entry
    0xD8, 0xF4,        // FFDE  MOV $F4,X           ; echo (flags untouched)
    0xD0, 0x05,        // FFE0  BNE wait
    0xCD, 0x00,        // FFE2  MOV X,#$00
    0x1F, 0x00, 0x00,  // FFE4  JMP [$0000+X]       ; entry point
    0x3E, 0xF4,        // FFE7  wait: CMP X,$F4     ; still the last echo?
    0xF0, 0xFC,        // FFE9  BEQ wait
    0x7E, 0xF4,        // FFEB  CMP Y,$F4           ; the next index: data
    0xD0, 0xE5,        // FFED  BNE cmd             ; anything else: command
    0xE4, 0xF5,        // FFEF  MOV A,$F5           ; data byte
    0xD7, 0x00,        // FFF1  MOV [$00]+Y,A
    0xCB, 0xF4,        // FFF3  MOV $F4,Y           ; echo the index
    0xDD,              // FFF5  MOV A,Y
    0x5D,              // FFF6  MOV X,A             ; remember the echo
    0xFC,              // FFF7  INC Y
    0xD0, 0xED,        // FFF8  BNE wait
    0xAB, 0x01,        // FFFA  INC $01             ; next 256-byte page
    0x2F, 0xE9,        // FFFC  BRA wait
    0xC0, 0xFF,        // FFFE  reset vector -> $FFC0
};
