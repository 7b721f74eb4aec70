#pragma once
// The generated routines: one native function per guest routine and entry
// state (label_MmXx), and per routine its alias (the bare label), which picks
// the variant for the live M/X state or runs the routine in the interpreter.
#include "runtime/recomp.h"

// $00:8584 IRQ entry (handed to the interpreter after its first block).
RecompSkip I_IRQ_M0X0(CpuState* cpu);
RecompSkip I_IRQ_M0X1(CpuState* cpu);
RecompSkip I_IRQ_M1X0(CpuState* cpu);
RecompSkip I_IRQ_M1X1(CpuState* cpu);
void I_IRQ(CpuState* cpu);

// $80:85A5 frame display, the end of the vertical-blank handler.
RecompSkip FrameDisplay_M1X0(CpuState* cpu);
void FrameDisplay(CpuState* cpu);

// $80:96FD long-call wrapper of the divide at $80:9701.
RecompSkip bank_80_96FD_M0X0(CpuState* cpu);
void bank_80_96FD(CpuState* cpu);

// $80:9701 16-by-8 hardware divide.
RecompSkip bank_80_9701_M0X0(CpuState* cpu);
void bank_80_9701(CpuState* cpu);

// $80:B0E1 interrupt exit: restores the saved registers, RTI.
RecompSkip bank_80_B0E1_M1X0(CpuState* cpu);
void bank_80_B0E1(CpuState* cpu);

// $81:B664 long-call entry of the multiply at $81:B668.
RecompSkip Race_81B664_M0X0(CpuState* cpu);
void Race_81B664(CpuState* cpu);

// $81:B668 16-by-16 multiply by shift and add.
RecompSkip Race_81B668_M0X0(CpuState* cpu);
void Race_81B668(CpuState* cpu);

// $81:85BB race bookkeeping pass: timers, the entry's counters, settling.
RecompSkip Race_8185BB_M0X1(CpuState* cpu);
void Race_8185BB(CpuState* cpu);

// $81:8050 lap-line and zone handler of the race dispatcher.
RecompSkip bank_81_8050_M0X0(CpuState* cpu);
void bank_81_8050(CpuState* cpu);
