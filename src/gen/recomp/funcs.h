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

// $81:8A4A track-map sampler: the block-table entries under ten probe points
// into $0260-$0273. Same body in every entry state (it starts with REP #$30).
RecompSkip Race_818A4A_M0X0(CpuState* cpu);
RecompSkip Race_818A4A_M0X1(CpuState* cpu);
RecompSkip Race_818A4A_M1X0(CpuState* cpu);
RecompSkip Race_818A4A_M1X1(CpuState* cpu);
void Race_818A4A(CpuState* cpu);


// $81:82E6 race action dispatcher: the action code of the position word
// picks a handler from the table at $81:8320.
RecompSkip Race_8182E6_M0X1(CpuState* cpu);
void Race_8182E6(CpuState* cpu);

// $81:84D2 empty action handler (slots 9 and 11).
RecompSkip Race_8184D2_M0X0(CpuState* cpu);
void Race_8184D2(CpuState* cpu);

// $81:8341 action handler, slot 14: move.
RecompSkip bank_81_8341_M0X0(CpuState* cpu);
void bank_81_8341(CpuState* cpu);

// $81:84DB action handler, slot 12: step and lower.
RecompSkip bank_81_84DB_M0X0(CpuState* cpu);
void bank_81_84DB(CpuState* cpu);

// $81:857D action handler, slot 4: count and clamp.
RecompSkip bank_81_857D_M0X0(CpuState* cpu);
void bank_81_857D(CpuState* cpu);

// $81:8A17 action handler, slot 8: nudge by state.
RecompSkip bank_81_8A17_M0X0(CpuState* cpu);
void bank_81_8A17(CpuState* cpu);

// $81:C5B3 byte-code rings: append one code to ring 0 or 1.
RecompSkip bank_81_C5B3_M0X0(CpuState* cpu);
void bank_81_C5B3(CpuState* cpu);


// $81:85BB race bookkeeping pass: timers, the entry's counters, settling.
RecompSkip Race_8185BB_M0X1(CpuState* cpu);
void Race_8185BB(CpuState* cpu);

// $81:8050 lap-line and zone handler of the race dispatcher.
RecompSkip bank_81_8050_M0X0(CpuState* cpu);
void bank_81_8050(CpuState* cpu);

// $81:8745 action handler, slot 1: push (also called by $81:87EB).
RecompSkip bank_81_8745_M0X0(CpuState* cpu);
void bank_81_8745(CpuState* cpu);

// $81:8785 action handler, slot 2: trigger scan.
RecompSkip bank_81_8785_M0X0(CpuState* cpu);
void bank_81_8785(CpuState* cpu);

// $81:8515 action handler, slot 3: damp or nudge.
RecompSkip bank_81_8515_M0X0(CpuState* cpu);
void bank_81_8515(CpuState* cpu);

// $81:8970 action handler, slot 6: $0F33 from the state byte.
RecompSkip bank_81_8970_M0X0(CpuState* cpu);
void bank_81_8970(CpuState* cpu);

// $81:89B9 action handler, slot 7: halve and settle.
RecompSkip bank_81_89B9_M0X0(CpuState* cpu);
void bank_81_89B9(CpuState* cpu);

// $81:87EB sequence handler, slot 5: the 48-step sequence.
RecompSkip bank_81_87EB_M0X0(CpuState* cpu);
void bank_81_87EB(CpuState* cpu);

// $81:83A4 sequence handler, slot 13: the 16-step sequence.
RecompSkip bank_81_83A4_M0X0(CpuState* cpu);
void bank_81_83A4(CpuState* cpu);

// $82:8000 event ring: appends A to the 16-slot ring at $7E:2000 unless it
// is full. Same body in both entry states (it starts with PHP, REP #$30).
RecompSkip bank_82_8000_M0X0(CpuState* cpu);
RecompSkip bank_82_8000_M0X1(CpuState* cpu);
void bank_82_8000(CpuState* cpu);

// $81:B773 long-call entry of the distance at $81:B77B.
RecompSkip bank_81_B773_M0X0(CpuState* cpu);
void bank_81_B773(CpuState* cpu);

// $81:B77B distance: the table words at DB:$DD74 of |A| and |X| (low
// bytes) added, and the integer square root of the sum.
RecompSkip Race_81B77B_M0X0(CpuState* cpu);
void Race_81B77B(CpuState* cpu);

// $83:EF10 direction target lookup and turn step.
RecompSkip Race_83EF10_M0X0(CpuState* cpu);
void Race_83EF10(CpuState* cpu);

// $82:A6F1 race limit and decay update of the entry at offset [$0FEF].
RecompSkip Race_82A6F1_M0X0(CpuState* cpu);
void Race_82A6F1(CpuState* cpu);

// $81:8B95 track-map sampler, then the profile lookup of $81:8B98; and
// $81:8B98 the profile lookup under the ten probe points. Same body in
// every entry state (it starts with REP #$30).
RecompSkip bank_81_8B95_M0X0(CpuState* cpu);
RecompSkip bank_81_8B95_M0X1(CpuState* cpu);
RecompSkip bank_81_8B95_M1X0(CpuState* cpu);
RecompSkip bank_81_8B95_M1X1(CpuState* cpu);
void bank_81_8B95(CpuState* cpu);
RecompSkip bank_81_8B98_M0X0(CpuState* cpu);
RecompSkip bank_81_8B98_M0X1(CpuState* cpu);
RecompSkip bank_81_8B98_M1X0(CpuState* cpu);
RecompSkip bank_81_8B98_M1X1(CpuState* cpu);
void bank_81_8B98(CpuState* cpu);

// $81:AE59 camera update: view positions, accumulators and the row and
// column requests.
RecompSkip CameraUpdate_M0X0(CpuState* cpu);
void CameraUpdate(CpuState* cpu);

// $83:ED33 motion phase and frame selector update (calls $83:EF10, the
// distance at $81:B773 and the divide at $80:96FD).
RecompSkip Race_83ED33_M0X0(CpuState* cpu);
void Race_83ED33(CpuState* cpu);

// $82:D357 sprite table upload: DMA channel 0 copies $7E:1381-$7E:15A0 into
// OAM; and $82:D353, its long-call wrapper.
RecompSkip bank_82_D357_M1X0(CpuState* cpu);
void bank_82_D357(CpuState* cpu);
RecompSkip bank_82_D353_M1X0(CpuState* cpu);
void bank_82_D353(CpuState* cpu);

// $82:B8AB graphics upload: the frame's list of 32-byte blocks into VRAM,
// one DMA per entry, on request; and $82:B8A7, its long-call wrapper.
RecompSkip bank_82_B8AB_M1X0(CpuState* cpu);
void bank_82_B8AB(CpuState* cpu);
RecompSkip bank_82_B8A7_M1X0(CpuState* cpu);
void bank_82_B8A7(CpuState* cpu);
