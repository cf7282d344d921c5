// The update offer strip above the title bar; shown only while an update is offered.
export function UpdateBanner() {
  return null;
}
