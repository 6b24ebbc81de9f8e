// The orders of the fixture shop: 200 of them, each total made from its number, so the test
// knows the answer without reading this file.
function orderTotal(number) {
  return ((number * 37) % 900 + 100) + '.' + String(number % 100).padStart(2, '0');
}
