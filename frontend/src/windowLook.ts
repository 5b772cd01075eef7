// The look each window's document needs before anything is painted: the badge is a transparent
// pill over the desktop, the main window has the paper background. Applied by the page, and at build
// time to the documents the program serves with a window's first frame already in them.
export function applyWindowLook(isBadge: boolean, doc: Document = document): void {
  doc.documentElement.classList.toggle('badge-mode', isBadge);
  doc.body.classList.toggle('badge-mode', isBadge);
  doc.body.style.background = isBadge ? 'transparent' : '#f6f4ef';
  doc.documentElement.style.background = isBadge ? 'transparent' : '';
}
