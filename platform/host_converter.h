// The host's own converter for DOS code pages, which the code page tables
// built into the program are checked against. The program itself never asks
// it (its tables make that unnecessary), so these stand in their own files,
// and a program that does not call them links none of the converter.
#pragma once

// The characters of the bytes 0x80..0xFF of a DOS code page, as the host's
// converter reads them; 0 for a byte it cannot convert. False when the host
// does not know the code page.
bool host_code_page_chars(int code_page, char32_t (&chars)[128]);

// The ASCII letter the host's converter writes for a character where ASCII
// has none (A for Á, Y for Ÿ); 0 when it writes anything else. The same in
// every locale.
char host_ascii_letter(char32_t c);

// How often the two above were called.
unsigned long host_converter_uses();
