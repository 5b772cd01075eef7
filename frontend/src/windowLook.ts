// The look each window's document needs before anything is painted: the badge is a transparent
// pill over the desktop, the main window has the paper background.
export function applyWindowLook(isBadge: boolean): void {
  document.documentElement.classList.toggle('badge-mode', isBadge);
  document.body.classList.toggle('badge-mode', isBadge);
  document.body.style.background = isBadge ? 'transparent' : '#f6f4ef';
  document.documentElement.style.background = isBadge ? 'transparent' : '';
}
