#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/HiResTimer.h"
#include "common/IPAddress.h"

TEST(HiResTimer, MeasuresElapsedSeconds) {
  CHiResTimer timer;
  timer.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  timer.Stop();
  EXPECT_GE(timer.GetElapsedSeconds(), 0.15f);
  EXPECT_LT(timer.GetElapsedSeconds(), 5.0f);

  CHiResTimer neverStopped;
  neverStopped.Start();
  EXPECT_LT(neverStopped.GetElapsedSeconds(), 0.0f);
  neverStopped.Reset();
  EXPECT_EQ(neverStopped.GetElapsedSeconds(), 0.0f);
}

TEST(IPAddress, ParsesAndFormatsDottedText) {
  CIPAddress a("10.1.2.3");
  EXPECT_EQ(a.ToString(), "10.1.2.3");
  EXPECT_EQ(a.ToReverseString(), "3.2.1.10");
  EXPECT_EQ(CIPAddress("10.0.0.300").m_Bytes[3], 44);
  EXPECT_EQ(CIPAddress("010.1.1.1"), CIPAddress("10.1.1.1"));
  EXPECT_NE(CIPAddress("10.1.1.2"), CIPAddress("10.1.1.1"));
  // Fewer than three dots: the missing pieces are 0; the rest of the text
  // after the third dot is one piece.
  EXPECT_EQ(CIPAddress("192.168").ToString(), "192.168.0.0");
  EXPECT_EQ(CIPAddress("").ToString(), "0.0.0.0");
  EXPECT_EQ(CIPAddress("1.2.3.4.5").ToString(), "1.2.3.4");
  EXPECT_EQ(CIPAddress(" 7.x.-1.99999999999").ToString(), "7.0.255.255");
}
