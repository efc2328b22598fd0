import type { LanguageCode } from '../../core/i18n/languages';

export interface ChooserTexts {
  title: string;
  explanation: string;
  button: string;
}

// The chooser speaks the selected language before any dictionary is chosen, so its three texts
// are fixed here per language instead of going through the translator.
export const CHOOSER_TEXTS: Readonly<Record<LanguageCode, ChooserTexts>> = {
  en: { title: 'Choose your language', explanation: 'Orbeline and your trading agent will speak to you in this language. You can change it any time in Settings.', button: 'Continue' },
  es: { title: 'Elige tu idioma', explanation: 'Orbeline y tu agente de trading te hablarán en este idioma. Puedes cambiarlo cuando quieras en Ajustes.', button: 'Continuar' },
  zh: { title: '选择您的语言', explanation: 'Orbeline 和您的交易智能体将使用此语言与您交流。您可以随时在设置中更改。', button: '继续' },
  ja: { title: '言語を選択してください', explanation: 'Orbeline とあなたの取引エージェントはこの言語で対話します。設定からいつでも変更できます。', button: '続ける' },
  ko: { title: '언어를 선택하세요', explanation: 'Orbeline과 트레이딩 에이전트가 이 언어로 대화합니다. 설정에서 언제든지 변경할 수 있습니다.', button: '계속' },
  de: { title: 'Sprache wählen', explanation: 'Orbeline und dein Trading-Agent sprechen in dieser Sprache mit dir. In den Einstellungen kannst du sie jederzeit ändern.', button: 'Weiter' },
  fr: { title: 'Choisissez votre langue', explanation: 'Orbeline et votre agent de trading vous parleront dans cette langue. Vous pourrez la changer à tout moment dans les Réglages.', button: 'Continuer' },
  // Arabic is read right to left inside the left-to-right layout: the isolate keeps the full stop
  // and the Latin name where an Arabic reader expects them.
  ar: { title: 'اختر لغتك', explanation: '\u2067سيتحدث إليك Orbeline ووكيل التداول الخاص بك بهذه اللغة. يمكنك تغييرها في أي وقت من الإعدادات.\u2069', button: 'متابعة' },
  pt: { title: 'Escolha o seu idioma', explanation: 'A Orbeline e o seu agente de trading vão falar com você neste idioma. Você pode mudar quando quiser em Configurações.', button: 'Continuar' },
  ru: { title: 'Выберите язык', explanation: 'Orbeline и ваш торговый агент будут общаться с вами на этом языке. Его можно изменить в любой момент в настройках.', button: 'Продолжить' },
  tr: { title: 'Dilinizi seçin', explanation: "Orbeline ve işlem ajanınız sizinle bu dilde konuşacak. Ayarlar'dan istediğiniz zaman değiştirebilirsiniz.", button: 'Devam et' },
  vi: { title: 'Chọn ngôn ngữ của bạn', explanation: 'Orbeline và trợ lý giao dịch sẽ trò chuyện với bạn bằng ngôn ngữ này. Bạn có thể thay đổi bất cứ lúc nào trong Cài đặt.', button: 'Tiếp tục' },
  hi: { title: 'अपनी भाषा चुनें', explanation: 'Orbeline और आपका ट्रेडिंग एजेंट इसी भाषा में आपसे बात करेंगे। आप इसे सेटिंग्स में कभी भी बदल सकते हैं।', button: 'जारी रखें' },
  id: { title: 'Pilih bahasa Anda', explanation: 'Orbeline dan agen trading Anda akan berbicara dalam bahasa ini. Anda dapat mengubahnya kapan saja di Pengaturan.', button: 'Lanjutkan' },
};

export function chooserTexts(code: string): ChooserTexts {
  return Object.hasOwn(CHOOSER_TEXTS, code) ? CHOOSER_TEXTS[code as LanguageCode] : CHOOSER_TEXTS.en;
}
