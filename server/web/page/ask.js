// The page's question box: a modal dialog with はい and いいえ, like the windows' Yes/No boxes.

const dialog = () => document.getElementById('ask');

// Resolves to true when the user answers はい; いいえ, Escape and closing give false.
export function ask(question) {
  const box = dialog();
  document.getElementById('ask-text').textContent = question;
  box.returnValue = '';
  return new Promise((resolve) => {
    box.addEventListener('close', () => resolve(box.returnValue === 'yes'), { once: true });
    box.showModal();
  });
}
