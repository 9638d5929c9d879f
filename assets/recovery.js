// The one action of the pages shown in place of the web app: open the web app again,
// the way the start page hands over to it, so that this page stays out of the history.
// Without scripts the button is a plain link to the same address.
"use strict";
for (const action of document.querySelectorAll("a[data-hand-over]")) {
  action.addEventListener("click", (event) => {
    event.preventDefault();
    window.location.replace(action.href);
  });
}
