#pragma once
// The devices the pages name launch images for, in link order: CSS width and
// height (width the lesser), pixel ratio and the image files' stem.
namespace sendarbor::testing {

struct LaunchDevice {
  unsigned width, height, ratio;
  const char* stem;
};

inline constexpr LaunchDevice kLaunchDevices[] = {
    {430, 932, 3, "iPhone_15_Pro_Max__iPhone_15_Plus__iPhone_14_Pro_Max"},
    {393, 852, 3, "iPhone_15_Pro__iPhone_15__iPhone_14_Pro"},
    {428, 926, 3, "iPhone_14_Plus__iPhone_13_Pro_Max__iPhone_12_Pro_Max"},
    {390, 844, 3, "iPhone_14__iPhone_13_Pro__iPhone_13__iPhone_12_Pro__iPhone_12"},
    {375, 812, 3, "iPhone_13_mini__iPhone_12_mini__iPhone_11_Pro__iPhone_XS__iPhone_X"},
    {414, 896, 3, "iPhone_11_Pro_Max__iPhone_XS_Max"},
    {414, 896, 2, "iPhone_11__iPhone_XR"},
    {414, 736, 3, "iPhone_8_Plus__iPhone_7_Plus__iPhone_6s_Plus__iPhone_6_Plus"},
    {375, 667, 2, "iPhone_8__iPhone_7__iPhone_6s__iPhone_6__4.7__iPhone_SE"},
    {320, 568, 2, "4__iPhone_SE__iPod_touch_5th_generation_and_later"},
    {1032, 1376, 2, "13__iPad_Pro_M4"},
    {1024, 1366, 2, "12.9__iPad_Pro"},
    {834, 1210, 2, "11__iPad_Pro_M4"},
    {834, 1194, 2, "11__iPad_Pro__10.5__iPad_Pro"},
    {820, 1180, 2, "10.9__iPad_Air"},
    {834, 1112, 2, "10.5__iPad_Air"},
    {810, 1080, 2, "10.2__iPad"},
    {768, 1024, 2, "9.7__iPad_Pro__7.9__iPad_mini__9.7__iPad_Air__9.7__iPad"},
    {744, 1133, 2, "8.3__iPad_Mini"},
};

}  // namespace sendarbor::testing
