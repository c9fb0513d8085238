#ifndef RTC_FPC_H
#define RTC_FPC_H

#define RTC_FPC_MAJOR 240
#define RTC_FPC_NAME "stbrtc"
#define RTC_FPC_IRQ 0

/* ioctl commands (type 0xF0). The record commands' size field says 4; they move 5 bytes. */
#define RTC_FPC_GET_TIME 0x4004F001u
#define RTC_FPC_SET_TIME 0x8004F002u
#define RTC_FPC_GET_ALARM 0x4004F003u
#define RTC_FPC_SET_ALARM 0x8004F004u
#define RTC_FPC_SET_DIGITS 0x8004F005u
#define RTC_FPC_ALARM_ON 0x2000F006u
#define RTC_FPC_ALARM_OFF 0x2000F007u
#define RTC_FPC_TICK_ON 0x2000F008u
#define RTC_FPC_TICK_OFF 0x2000F009u
#define RTC_FPC_DISPLAY_OFF 0x2000F00Au
#define RTC_FPC_DISPLAY_ON 0x2000F00Bu
#define RTC_FPC_24H 0x2000F00Cu
#define RTC_FPC_12H 0x2000F00Du
#define RTC_FPC_WAIT_ALARM 0x2000F00Eu

/* DCRs */
#define RTC_DCR_CONTROL 0x310
#define RTC_DCR_STATUS 0x311
#define RTC_DCR_TIME 0x312
#define RTC_DCR_ALARM 0x313
#define RTC_DCR_DIGIT0 0x314 /* to 0x318 */
#define RTC_DCR_DISPLAY 0x319

#define RTC_CTL_ALARM 0x20000000u /* alarm interrupt enable; status: alarm */
#define RTC_CTL_TICK 0x10000000u  /* tick interrupt enable; status: tick */
#define RTC_CTL_RUN 0x01000000u   /* cleared while the time register is written */
#define RTC_DISP_START 0x80000000u
#define RTC_DISP_ON 0x03000000u
#define RTC_DISP_24H 0x04000000u

/* The time and alarm record: 5 bytes, each packed into the register as below. */
#define RTC_REC_SIZE 5
struct rtc_fpc_rec {
  unsigned char b[RTC_REC_SIZE];
};
_Static_assert(sizeof(struct rtc_fpc_rec) == RTC_REC_SIZE, "the record is 5 bytes");

/* Largest value of each byte's field: 6 bits, BCD 0-79, BCD 0-39, 1 bit, 6 bits. */
#define RTC_REC_MAX {63, 79, 39, 1, 63}

#define RTC_DIGITS 5

#endif
