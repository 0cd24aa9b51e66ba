#pragma once

namespace brevalo {

// Script message names the pages post to.
inline constexpr const char* kPrintPageMessage = "printPage";
inline constexpr const char* kChooseMessage = "choose";
inline constexpr const char* kAuthMessage = "auth";

// Replaces the page's print function so window.print() reaches the native print.
inline constexpr const char* kPrintOverrideScript =
    "window.print=function(){window.webkit.messageHandlers.printPage.postMessage('print')}";

// Hides links to the site's front page, its registration page and the
// subscription pages, now and whenever the page changes its element tree.
inline constexpr const char* kLinkHiderScript =
    "(()=>{const clean=()=>document.querySelectorAll('a[href]').forEach(a=>{try{const u=new "
    "URL(a.getAttribute('href'),location.href);if(u.origin===location.origin&&(u.pathname==='/"
    "'||u.pathname==='/musteri-kayit'||u.pathname.startsWith('/abonelik/'))){a.hidden=true;a."
    "style.setProperty('display','none','important')}}catch(_){}});const start=()=>{clean();new "
    "MutationObserver(clean).observe(document.documentElement,{childList:true,subtree:true})};if("
    "document.documentElement)start();else "
    "document.addEventListener('DOMContentLoaded',start)})();";

}  // namespace brevalo
