#pragma once
// Web addresses the program shows as links.
//
// The maker's web page (the About box) and the page that tells how to bring
// the system libraries up to date (the system-requirements dialog).
inline constexpr char kQxMakerWebAddress[] = "https://www.tarnwell.example/";
inline constexpr char kQxSystemUpdateWebAddress[] = "https://www.tarnwell.example/support/system-libraries";
